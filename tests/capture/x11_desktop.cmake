# The X11 desktop behind the seam (platform/x11/X11Desktop.h) as the engine gets it, on a real X server.
tavorin_add_x11_test(NAME test_capture_x11_desktop
  SOURCES ${TEST_DIR}/x11_desktop_test.cpp
  LIBS tavorin_capture)
