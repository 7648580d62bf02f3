# The desktop-search items of stored frames: payloads, deep links, the indexer actor and the sealed index
# it publishes into (real SQLite files in private directories).
tavorin_add_test(NAME test_desktop_search_indexer
  SOURCES ${TEST_DIR}/desktop_search_indexer_test.cpp ${TEST_DIR}/searchable_index_test.cpp
  LIBS tavorin_recall PkgConfig::SQLITE3)

# The index and the indexer on a disk that fills up: a small tmpfs of their own (tests/vault/with-small-tmpfs).
add_executable(test_desktop_search_full_disk ${TEST_DIR}/desktop_search_full_disk_test.cpp)
target_link_libraries(test_desktop_search_full_disk PRIVATE tavorin_recall PkgConfig::SQLITE3 GTest::gtest_main)
target_include_directories(test_desktop_search_full_disk PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_test(NAME test_desktop_search_full_disk
         COMMAND ${PROJECT_SOURCE_DIR}/tests/vault/with-small-tmpfs 4m $<TARGET_FILE:test_desktop_search_full_disk>)
set_tests_properties(test_desktop_search_full_disk PROPERTIES LABELS fulldisk TIMEOUT 120
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
