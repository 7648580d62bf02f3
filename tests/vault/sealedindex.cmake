# The sealed search index: the page cipher under SQLite, and the index against the vault it follows
# (writers killed at any point, other processes, readers beside a writer, index files that do not fit),
# on real files in private temporary directories; vault_index_writer is the other process.
tavorin_add_test(NAME test_sealed_pages
  SOURCES ${TEST_DIR}/SealedPageVfsTest.cpp
  LIBS tavorin_vault tavorin_vaultdb_test_support
  TIMEOUT 300)

add_executable(vault_index_writer ${TEST_DIR}/IndexWriterProcess.cpp)
target_link_libraries(vault_index_writer PRIVATE tavorin_vaultdb_test_support)

tavorin_add_test(NAME test_search_index_recovery
  SOURCES ${TEST_DIR}/SearchIndexRecoveryTest.cpp
  LIBS tavorin_vault tavorin_vaultdb_test_support
  TIMEOUT 600)
target_compile_definitions(test_search_index_recovery
  PRIVATE TAVORIN_INDEX_WRITER="$<TARGET_FILE:vault_index_writer>")
add_dependencies(test_search_index_recovery vault_index_writer)

tavorin_add_test(NAME test_search_index_busy
  SOURCES ${TEST_DIR}/SearchIndexBusyTest.cpp
  LIBS tavorin_vault tavorin_vaultdb_test_support
  TIMEOUT 120)
