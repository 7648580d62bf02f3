tavorin_add_test(NAME test_trigger_monitor
  SOURCES ${TEST_DIR}/trigger_monitor_test.cpp
  LIBS tavorin_capture_platform)

tavorin_add_x11_test(NAME test_x11_screen_stream
  SOURCES ${TEST_DIR}/x11_screen_stream_test.cpp
  LIBS tavorin_x11)

tavorin_add_test(NAME test_address_search
  SOURCES ${TEST_DIR}/address_search_test.cpp
  LIBS tavorin_atspi)

tavorin_add_test(NAME test_desktop_entries
  SOURCES ${TEST_DIR}/desktop_entries_test.cpp
  LIBS tavorin_x11)

tavorin_add_x11_test(NAME test_x11_window_context
  SOURCES ${TEST_DIR}/x11_window_context_test.cpp
  LIBS tavorin_x11 tavorin_privacy)

tavorin_add_x11_test(NAME test_x11_session_signals
  SOURCES ${TEST_DIR}/x11_session_signals_test.cpp
  LIBS tavorin_x11)

tavorin_add_test(NAME test_x11_text
  SOURCES ${TEST_DIR}/x11_text_test.cpp
  LIBS tavorin_x11)
