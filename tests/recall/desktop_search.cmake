# The desktop-search items of stored frames: payloads, deep links, the indexer actor and the sealed index
# it publishes into (real SQLite files in private directories).
tavorin_add_test(NAME test_desktop_search_indexer
  SOURCES ${TEST_DIR}/desktop_search_indexer_test.cpp ${TEST_DIR}/searchable_index_test.cpp
  LIBS tavorin_recall PkgConfig::SQLITE3)
