# The Wayland screen layers (portal, PipeWire stream) on the private headless test desktop: CPU and memory
# on a still and a busy screen (bench/measure-wayland-stream runs it and explains the figures).
add_executable(bench_wayland_stream ${CMAKE_CURRENT_LIST_DIR}/wayland/wayland_stream_bench.cpp)
target_link_libraries(bench_wayland_stream PRIVATE tavorin_wayland tavorin_test_wayland Qt6::Core Qt6::DBus)
set_target_properties(bench_wayland_stream PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/wayland)

# The whole engine (recognition, vault) on the same desktop: CPU and memory on a still and a busy screen,
# and the time from a typed word to a search finding it (bench/measure-wayland-engine runs it).
add_executable(bench_wayland_engine ${CMAKE_CURRENT_LIST_DIR}/wayland/wayland_engine_bench.cpp)
target_link_libraries(bench_wayland_engine PRIVATE tavorin_capture tavorin_test_wayland tavorin_vaultdb_test_support Qt6::Core)
target_compile_definitions(bench_wayland_engine PRIVATE TAVORIN_WAYLAND_SUPPORT="${PROJECT_SOURCE_DIR}/tests/support/wayland")
set_target_properties(bench_wayland_engine PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/wayland)
