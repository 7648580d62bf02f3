# Desktop pins: the placement and key arithmetic, and the coordinator over a real vault with a recording
# stand-in for the desktop (offscreen).
tavorin_add_test(NAME test_pins
  SOURCES ${TEST_DIR}/pin_geometry_test.cpp ${TEST_DIR}/pin_coordinator_test.cpp
  LIBS tavorin_pins tavorin_vaultdb_test_support
  ENVIRONMENT QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
  TIMEOUT 360)

# Pins as a person uses them, on one private X11 desktop (openbox on Xvfb) for the whole binary: the
# stored picture on screen, hover controls, zoom by double click, Alt+wheel, ghost mode and Ctrl+Alt,
# copy and close by keys; screenshots of each state go to test-output/<Suite>.<Test>/.
tavorin_add_x11_test(NAME test_pins_x11
  SOURCES ${TEST_DIR}/pin_window_x11_test.cpp
  LIBS tavorin_pins tavorin_vaultdb_test_support tavorin_test_qt_desktop PkgConfig::XCB
  TIMEOUT 360)
