# Desktop search: the provider's answer time for one-word queries over a large sealed index (p50/p95),
# the time to fill the index and to load it at start, and the memory it takes.
add_executable(bench_desktopsearch ${CMAKE_CURRENT_SOURCE_DIR}/desktopsearch/DesktopSearchBench.cpp)
target_link_libraries(bench_desktopsearch PRIVATE tavorin_desktopsearch)
set_target_properties(bench_desktopsearch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
