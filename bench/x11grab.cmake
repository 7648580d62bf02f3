# The X11 screen stream's per-frame work against a real X server (bench/measure-x11grab starts Xvfb).
add_executable(bench_x11grab_frames ${CMAKE_CURRENT_LIST_DIR}/x11grab/x11grab_bench.cpp)
target_link_libraries(bench_x11grab_frames PRIVATE tavorin_x11 PkgConfig::XCB)
set_target_properties(bench_x11grab_frames PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/x11grab)
