# The shelf geometry: the worked screens and the one conversion to Qt's coordinates.
tavorin_add_test(NAME test_shell_shelf_metrics
  SOURCES ${TEST_DIR}/shelf_metrics_test.cpp
  LIBS tavorin_shell)
