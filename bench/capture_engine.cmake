# The capture engine's own work per sample and per change of its stream's life, on the fake desktop of its
# tests (bench/measure-capture-engine runs it and counts instructions).
add_executable(bench_capture_engine ${CMAKE_CURRENT_LIST_DIR}/capture_engine/capture_engine_bench.cpp)
target_include_directories(bench_capture_engine PRIVATE ${PROJECT_SOURCE_DIR}/tests/capture)
target_link_libraries(bench_capture_engine PRIVATE tavorin_capture tavorin_vaultdb_test_support Qt6::Core)
set_target_properties(bench_capture_engine PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/capture_engine)
