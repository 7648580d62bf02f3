# The vault database: the seeding tool tavorin-bench, and the benchmarks of opening (with the sealed index,
# or without one), building the index, searching and frame insertion. Vaults they need are seeded once into
# ${CMAKE_BINARY_DIR}/bench-data and reused. measure-vaultdb times searches through tavorin --mcp itself.
add_library(tavorin_bench_vaultdb STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/vaultdb/SyntheticFrames.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/vaultdb/Seeding.cpp)
target_include_directories(tavorin_bench_vaultdb PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tavorin_bench_vaultdb PUBLIC tavorin_vault tavorin_vault_keychain tavorin_util)

add_executable(tavorin-bench ${CMAKE_CURRENT_SOURCE_DIR}/vaultdb/TavorinBench.cpp)
target_link_libraries(tavorin-bench PRIVATE tavorin_bench_vaultdb)
set_target_properties(tavorin-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(bench_vaultdb ${CMAKE_CURRENT_SOURCE_DIR}/vaultdb/VaultDbBench.cpp)
target_link_libraries(bench_vaultdb PRIVATE tavorin_bench_vaultdb tavorin_keychain benchmark::benchmark)
target_compile_definitions(bench_vaultdb PRIVATE TAVORIN_BENCH_DATA_DIR="${CMAKE_BINARY_DIR}/bench-data")
set_target_properties(bench_vaultdb PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
