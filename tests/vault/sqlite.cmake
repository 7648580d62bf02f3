tavorin_add_test(NAME test_vault_sqlite SOURCES ${TEST_DIR}/sqlite_test.cpp LIBS tavorin_vault PkgConfig::SQLITE3)
