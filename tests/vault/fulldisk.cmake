# A vault on a full disk, for real: a small tmpfs mounted in a private mount namespace by
# tests/vault/with-small-tmpfs (label "fulldisk": `ctest -LE fulldisk` leaves it out where no tmpfs can be
# mounted; under CI=true it fails instead of skipping).
add_executable(test_vault_full_disk ${TEST_DIR}/FullDiskTest.cpp)
target_link_libraries(test_vault_full_disk PRIVATE tavorin_recall tavorin_vaultdb_test_support
                      GTest::gtest GTest::gtest_main GTest::gmock)
target_include_directories(test_vault_full_disk PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_test(NAME test_vault_full_disk
         COMMAND ${TEST_DIR}/with-small-tmpfs 8m $<TARGET_FILE:test_vault_full_disk>)
set_tests_properties(test_vault_full_disk PROPERTIES LABELS fulldisk TIMEOUT 300
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
