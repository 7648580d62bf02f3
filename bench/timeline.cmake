# The timeline panel over a 100,000-frame vault: keystroke to results drawn, panel shown to first results
# drawn (offscreen; with --x11 the real panel on a private Xvfb, typed into by xdotool). The vault is seeded
# once into ${CMAKE_BINARY_DIR}/bench-data.
add_executable(bench_timeline ${CMAKE_CURRENT_SOURCE_DIR}/timeline/TimelineBench.cpp)
target_link_libraries(bench_timeline PRIVATE tavorin_timeline tavorin_bench_vaultdb tavorin_test_x11)
target_compile_definitions(bench_timeline PRIVATE TAVORIN_BENCH_DATA_DIR="${CMAKE_BINARY_DIR}/bench-data")
set_target_properties(bench_timeline PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
