tavorin_add_test(NAME test_records SOURCES ${TEST_DIR}/records_test.cpp LIBS tavorin_vault)
