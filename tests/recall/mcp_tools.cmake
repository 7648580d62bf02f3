tavorin_add_test(NAME test_mcp_tools
  SOURCES ${TEST_DIR}/mcp_arguments_test.cpp ${TEST_DIR}/mcp_payloads_test.cpp ${TEST_DIR}/mcp_frame_image_test.cpp
          ${TEST_DIR}/mcp_router_test.cpp
  LIBS tavorin_recall PkgConfig::WEBP)
