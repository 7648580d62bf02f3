# The offline showcase: the whole five-picture render, and the part of it spent reading the terminal.
add_executable(bench_showcase ${CMAKE_CURRENT_LIST_DIR}/showcase_bench.cpp)
target_link_libraries(bench_showcase PRIVATE tavorin_showcase benchmark::benchmark)
set_target_properties(bench_showcase PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
