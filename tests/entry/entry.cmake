tavorin_add_test(NAME test_entry
  SOURCES ${TEST_DIR}/entry_test.cpp ${TEST_DIR}/mcp_process_test.cpp
  LIBS tavorin_entry
  ENVIRONMENT "TAVORIN_BINARY=$<TARGET_FILE:tavorin>" "TAVORIN_DESKTOP_MODULE=$<TARGET_FILE:tavorin_desktop>")
add_dependencies(test_entry tavorin tavorin_desktop)
