# The vault database on real SQLite files in private temporary directories: opening, schema, frame
# insertion and reading.
add_library(tavorin_vaultdb_test_support STATIC ${TEST_DIR}/VaultDbTestSupport.cpp)
target_include_directories(tavorin_vaultdb_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tavorin_vaultdb_test_support PUBLIC tavorin_vault tavorin_vault_keychain PkgConfig::SQLITE3)

tavorin_add_test(NAME test_vaultdb
  SOURCES ${TEST_DIR}/VaultDatabaseOpenTest.cpp ${TEST_DIR}/VaultDatabaseInsertTest.cpp
          ${TEST_DIR}/VaultDatabaseReadTest.cpp
  LIBS tavorin_vault tavorin_vaultdb_test_support
  TIMEOUT 600)

# The seeding tool, as a library and as the real tavorin-bench executable.
tavorin_add_test(NAME test_seedtool
  SOURCES ${TEST_DIR}/SeedToolTest.cpp
  LIBS tavorin_vaultdb_test_support tavorin_bench_vaultdb
  TIMEOUT 600)
target_compile_definitions(test_seedtool PRIVATE TAVORIN_BENCH_TOOL="$<TARGET_FILE:tavorin-bench>")
add_dependencies(test_seedtool tavorin-bench)
