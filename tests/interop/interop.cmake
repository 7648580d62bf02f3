# The official MCP TypeScript SDK client drives `tavorin --mcp` over stdio (node's test runner). The SDK
# is pinned in package.json / package-lock.json and installed by scripts/install-deps (npm ci).
add_executable(tavorin_interop_peer ${TEST_DIR}/peer.cpp)
target_link_libraries(tavorin_interop_peer PRIVATE tavorin_recall tavorin_vault_keychain)
find_program(TAVORIN_NODE node)
if(TAVORIN_NODE)
  add_test(NAME interop_mcp_sdk
    COMMAND ${TAVORIN_NODE} --test ${TEST_DIR}/mcp_sdk_client.test.mjs)
  set_tests_properties(interop_mcp_sdk PROPERTIES
    TIMEOUT 300
    LABELS interop
    ENVIRONMENT "TAVORIN_BINARY=$<TARGET_FILE:tavorin>;TAVORIN_INTEROP_PEER=$<TARGET_FILE:tavorin_interop_peer>")
endif()
