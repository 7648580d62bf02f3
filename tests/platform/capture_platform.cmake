tavorin_add_test(NAME test_trigger_monitor
  SOURCES ${TEST_DIR}/trigger_monitor_test.cpp
  LIBS tavorin_capture_platform)

tavorin_add_x11_test(NAME test_x11_screen_stream
  SOURCES ${TEST_DIR}/x11_screen_stream_test.cpp
  LIBS tavorin_x11)
