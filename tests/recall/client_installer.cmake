tavorin_add_test(NAME test_client_installer
  SOURCES ${TEST_DIR}/client_installer_test.cpp
  LIBS tavorin_recall)
