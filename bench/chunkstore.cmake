# Frame codec and chunk store: our encode/decode beside the ffmpeg command line at the same settings.
add_executable(bench_chunkstore ${CMAKE_CURRENT_SOURCE_DIR}/chunkstore/ChunkStoreBench.cpp
                                ${PROJECT_SOURCE_DIR}/tests/vault/ChunkTestFrames.cpp)
target_include_directories(bench_chunkstore PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_chunkstore PRIVATE tavorin_vault Qt6::Gui benchmark::benchmark)
set_target_properties(bench_chunkstore PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
