# Capture algorithms: luma signature, text recognition (whole frame and one dirty line), masking.
add_executable(bench_capture ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
target_link_libraries(bench_capture PRIVATE tavorin_capture tavorin_test_frames benchmark::benchmark)
set_target_properties(bench_capture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
