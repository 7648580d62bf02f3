tavorin_add_test(NAME test_mcp_server
  SOURCES ${TEST_DIR}/mcp_server_test.cpp ${TEST_DIR}/mcp_stdio_loop_test.cpp
  LIBS tavorin_recall)
