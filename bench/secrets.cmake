# Secret detection: how many of the table's secret shapes are hidden and how many look-alikes are kept,
# on the texts themselves and on rendered terminal screens read back with Tesseract.
add_executable(bench_secrets ${CMAKE_CURRENT_LIST_DIR}/secrets_bench.cpp)
target_include_directories(bench_secrets PRIVATE ${PROJECT_SOURCE_DIR}/tests/privacy)
target_link_libraries(bench_secrets PRIVATE tavorin_capture tavorin_test_frames)
set_target_properties(bench_secrets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
