# The engine's desktop over the X11 layers, on a real X server.
tavorin_add_x11_test(NAME test_capture_x11_desktop
  SOURCES ${TEST_DIR}/x11_desktop_test.cpp
  LIBS tavorin_capture)
