tavorin_add_test(NAME test_privacy
  SOURCES ${TEST_DIR}/secret_redaction_test.cpp
  LIBS tavorin_privacy)
