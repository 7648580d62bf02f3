tavorin_add_test(NAME test_platform_ocr
  SOURCES ${TEST_DIR}/ocr_test.cpp
  LIBS tavorin_ocr tavorin_test_frames
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  TIMEOUT 600)
