# Clang's lock analysis over every source file that takes an annotated lock, run with this build's own
# compile commands, so a GCC build is checked too (the fuzzers' clang build covers only the vault, recall
# and util). It also fails on a plain std::mutex outside the vault.
find_program(TAVORIN_CLANGXX clang++)
if(TAVORIN_CLANGXX AND NOT TAVORIN_FUZZ)
  add_test(NAME lint_thread_safety
    COMMAND ${TEST_DIR}/check-thread-safety ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${TAVORIN_CLANGXX})
  set_tests_properties(lint_thread_safety PROPERTIES TIMEOUT 1200 LABELS lint)
endif()
