# The Wayland screen layers (portal, PipeWire stream) on the private headless test desktop: CPU and memory
# on a still and a busy screen (bench/measure-wayland-stream runs it and explains the figures).
add_executable(bench_wayland_stream ${CMAKE_CURRENT_LIST_DIR}/wayland/wayland_stream_bench.cpp)
target_link_libraries(bench_wayland_stream PRIVATE tavorin_wayland tavorin_test_wayland Qt6::Core Qt6::DBus)
set_target_properties(bench_wayland_stream PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/wayland)
