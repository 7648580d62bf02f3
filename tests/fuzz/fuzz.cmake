# Fuzzing with libFuzzer: the MCP line handler and the parsers of what the vault reads from disk (frame
# payloads, their hvcC record and sequence parameter set, chunk files and records, the sealed JSON
# texts). It needs clang, so the harnesses are built on demand, in a build tree of their own under the
# main one, by the CTest entries that run each for a bounded time (below; TAVORIN_FUZZ_SECONDS overrides it for a
# longer hunt) over a small corpus (tests/fuzz/corpus/<name>, written by vault_fuzz_corpus for the
# vault's).
# name, library, seconds of each bounded run in CTest.
set(tavorin_fuzzers
  handle_line tavorin_recall 60
  frame_payload tavorin_vault 15
  hevc_config tavorin_vault 10
  chunk_record tavorin_vault 15
  vault_payloads tavorin_vault 10)
# The program that writes the vault fuzzers' seeds; built only when asked for, in either tree.
add_executable(vault_fuzz_corpus EXCLUDE_FROM_ALL ${TEST_DIR}/vault_fuzz_corpus.cpp)
target_include_directories(vault_fuzz_corpus PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(vault_fuzz_corpus PRIVATE tavorin_vault)
if(TAVORIN_FUZZ)
  target_link_options(vault_fuzz_corpus PRIVATE -fsanitize=address,undefined)
  set(fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  foreach(lib tavorin_util tavorin_codecs tavorin_keychain tavorin_privacy tavorin_vault tavorin_recall)
    if(TARGET ${lib})
      target_compile_options(${lib} PRIVATE ${fuzz_flags})
    endif()
  endforeach()
  while(tavorin_fuzzers)
    list(POP_FRONT tavorin_fuzzers name lib seconds)
    add_executable(fuzz_${name} ${TEST_DIR}/${name}_fuzzer.cpp)
    target_compile_options(fuzz_${name} PRIVATE ${fuzz_flags})
    target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(fuzz_${name} PRIVATE ${lib})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endwhile()
else()
  find_program(TAVORIN_CLANGXX clang++)
  if(TAVORIN_CLANGXX)
    while(tavorin_fuzzers)
      list(POP_FRONT tavorin_fuzzers name lib seconds)
      add_test(NAME fuzz_${name}
        COMMAND ${TEST_DIR}/run-fuzzer ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/fuzz ${name} ${seconds})
      set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 1500 LABELS fuzz)
    endwhile()
  endif()
endif()
