# The browser-address reader over AT-SPI 2 with real peers: a private session bus that starts the
# accessibility bus, a real accessible GTK window (python3-gi), and launchers that hang or are missing.
tavorin_add_x11_test(NAME test_atspi_address
  SOURCES ${TEST_DIR}/atspi_address_x11_test.cpp
  LIBS tavorin_atspi tavorin_capture Qt6::DBus)
target_compile_definitions(test_atspi_address PRIVATE TAVORIN_ATSPI_HELPERS="${TEST_DIR}/atspi")
