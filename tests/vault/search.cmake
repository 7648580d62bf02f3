# Search, status and daily summary, storage eviction and the legacy import, on real vaults in private
# temporary directories.
tavorin_add_test(NAME test_vault_search
  SOURCES ${TEST_DIR}/VaultSearchTest.cpp
  LIBS tavorin_vault tavorin_vaultdb_test_support
  TIMEOUT 600)

tavorin_add_test(NAME test_vault_status
  SOURCES ${TEST_DIR}/VaultStatusTest.cpp
  LIBS tavorin_vault tavorin_vaultdb_test_support
  TIMEOUT 600)

tavorin_add_test(NAME test_storage_eviction
  SOURCES ${TEST_DIR}/StorageEvictionTest.cpp
  LIBS tavorin_vault tavorin_vaultdb_test_support
  TIMEOUT 600)

tavorin_add_test(NAME test_legacy_import
  SOURCES ${TEST_DIR}/LegacyImportTest.cpp
  LIBS tavorin_vault tavorin_vaultdb_test_support
  TIMEOUT 600)
