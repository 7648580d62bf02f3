# The sealed snapshot of the vault's search index, on real vaults in private temporary directories; a
# second writer process of its own.
add_executable(vault_index_snapshot_writer ${TEST_DIR}/IndexSnapshotWriter.cpp)
target_link_libraries(vault_index_snapshot_writer PRIVATE tavorin_vaultdb_test_support)

tavorin_add_test(NAME test_index_snapshot
  SOURCES ${TEST_DIR}/VaultIndexSnapshotTest.cpp
  LIBS tavorin_vault tavorin_vaultdb_test_support
  TIMEOUT 600)
target_compile_definitions(test_index_snapshot
  PRIVATE TAVORIN_SNAPSHOT_WRITER="$<TARGET_FILE:vault_index_snapshot_writer>")
add_dependencies(test_index_snapshot vault_index_snapshot_writer)
