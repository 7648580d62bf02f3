tavorin_add_test(NAME test_keys SOURCES ${TEST_DIR}/keys_test.cpp LIBS tavorin_vault_keychain)
