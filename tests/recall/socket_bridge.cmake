tavorin_add_test(NAME test_socket_bridge
  SOURCES ${TEST_DIR}/socket_bridge_test.cpp ${TEST_DIR}/mcp_forwarding_test.cpp
  LIBS tavorin_recall)
# Eight clients at once against one bridge for a bounded time (TAVORIN_BRIDGE_LOAD_SECONDS, default 60).
tavorin_add_test(NAME test_socket_bridge_load
  SOURCES ${TEST_DIR}/socket_bridge_load_test.cpp
  LIBS tavorin_recall
  LABELS load
  TIMEOUT 240)
