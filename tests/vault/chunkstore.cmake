# The chunk store and its frame codec: real libx265, libavcodec, libheif, real files; ffmpeg/ffprobe and
# tesseract as outside peers.
add_library(tavorin_chunk_test_frames STATIC ${TEST_DIR}/ChunkTestFrames.cpp)
target_include_directories(tavorin_chunk_test_frames PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tavorin_chunk_test_frames PUBLIC tavorin_util Qt6::Gui)

# The tesseract program (an outside reader here) runs OpenMP threads that spin while they wait: on a busy
# machine they starve each other and one page took minutes. One thread reads it in seconds at any load.
tavorin_add_test(NAME test_framecodec
  SOURCES ${TEST_DIR}/FrameCodecTest.cpp
  LIBS tavorin_vault tavorin_chunk_test_frames PkgConfig::AVCODEC PkgConfig::HEIF
  ENVIRONMENT QT_QPA_PLATFORM=offscreen OMP_THREAD_LIMIT=1
  TIMEOUT 600)

tavorin_add_test(NAME test_chunkstore
  SOURCES ${TEST_DIR}/HEVCChunkStoreTest.cpp
  LIBS tavorin_vault tavorin_chunk_test_frames
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  TIMEOUT 600)
