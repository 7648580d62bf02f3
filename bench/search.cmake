# Search latency at 10k and 100k frames beside the raw FTS5 floor, and eviction of 1,000 chunk files.
# Seeded vaults are made once with the seeding tool's generator into ${CMAKE_BINARY_DIR}/bench-data.
add_executable(bench_search ${CMAKE_CURRENT_SOURCE_DIR}/search/SearchBench.cpp)
target_link_libraries(bench_search PRIVATE tavorin_bench_vaultdb benchmark::benchmark)
target_compile_definitions(bench_search PRIVATE TAVORIN_BENCH_DATA_DIR="${CMAKE_BINARY_DIR}/bench-data")
set_target_properties(bench_search PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
