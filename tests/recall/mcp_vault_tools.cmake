# The tools over real vaults: SQLite files, sealed texts and HEVC chunk files in private directories.
tavorin_add_test(NAME test_mcp_vault_tools
  SOURCES ${TEST_DIR}/mcp_vault_tools_test.cpp
  LIBS tavorin_recall tavorin_vaultdb_test_support PkgConfig::WEBP
  TIMEOUT 600)
