tavorin_add_test(NAME test_privacy
  SOURCES ${TEST_DIR}/secret_redaction_test.cpp ${TEST_DIR}/character_pairs_test.cpp
          ${TEST_DIR}/privacy_filter_test.cpp ${TEST_DIR}/secret_shapes_test.cpp
  LIBS tavorin_privacy)
