# A scripted session of desktop use recorded by the real engine on the real X11 layers into a real vault
# (bench/measure-capture-session runs it and explains the figures).
add_executable(bench_capture_session ${CMAKE_CURRENT_LIST_DIR}/capture_session/capture_session_bench.cpp)
target_link_libraries(bench_capture_session PRIVATE tavorin_capture tavorin_test_x11 tavorin_vaultdb_test_support Qt6::Core)
set_target_properties(bench_capture_session PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/capture_session)
