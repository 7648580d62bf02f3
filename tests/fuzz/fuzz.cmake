# Fuzzing handleLine with libFuzzer. It needs clang, so the harness is built on demand, in a build tree of
# its own under the main one, by the CTest entry that runs it for a bounded time over a small corpus
# (TAVORIN_FUZZ_SECONDS, default 60).
if(TAVORIN_FUZZ)
  set(fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  foreach(lib tavorin_util tavorin_keychain tavorin_privacy tavorin_vault tavorin_recall)
    if(TARGET ${lib})
      target_compile_options(${lib} PRIVATE ${fuzz_flags})
    endif()
  endforeach()
  add_executable(fuzz_handle_line ${TEST_DIR}/handle_line_fuzzer.cpp)
  target_compile_options(fuzz_handle_line PRIVATE ${fuzz_flags})
  target_link_libraries(fuzz_handle_line PRIVATE tavorin_recall)
  target_link_options(fuzz_handle_line PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(fuzz_handle_line PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
else()
  find_program(TAVORIN_CLANGXX clang++)
  if(TAVORIN_CLANGXX)
    add_test(NAME fuzz_handle_line
      COMMAND ${TEST_DIR}/run-fuzzer ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/fuzz handle_line)
    set_tests_properties(fuzz_handle_line PROPERTIES TIMEOUT 1500 LABELS fuzz)
  endif()
endif()
