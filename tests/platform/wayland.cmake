tavorin_add_wayland_test(NAME test_wayland_screencast
  SOURCES ${TEST_DIR}/wayland_screencast_test.cpp
  LIBS tavorin_wayland Qt6::DBus)

tavorin_add_wayland_test(NAME test_wayland_session_signals
  SOURCES ${TEST_DIR}/wayland_session_signals_test.cpp
  LIBS tavorin_wayland Qt6::DBus)

tavorin_add_wayland_test(NAME test_wayland_active_window
  SOURCES ${TEST_DIR}/wayland_active_window_test.cpp
  LIBS tavorin_atspi Qt6::DBus)
target_compile_definitions(test_wayland_active_window PRIVATE TAVORIN_ATSPI_HELPERS="${TEST_DIR}/atspi")
