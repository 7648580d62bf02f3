# The shelf geometry: the worked screens and the one conversion to Qt's coordinates.
tavorin_add_test(NAME test_shell_notch
  SOURCES ${TEST_DIR}/notch_metrics_test.cpp
  LIBS tavorin_shell)
