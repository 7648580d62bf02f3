# MCP: the lossless WebP writer, and tool-call latency answered stand-alone (the vault opened read-only per
# call) versus forwarded to a running application through the socket. measure-mcp adds cwebp beside our
# writer on the same pixels.
add_executable(bench_mcp ${CMAKE_CURRENT_SOURCE_DIR}/mcp/McpBench.cpp)
target_link_libraries(bench_mcp PRIVATE tavorin_recall tavorin_vault_keychain benchmark::benchmark)
set_target_properties(bench_mcp PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
