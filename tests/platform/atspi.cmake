# The browser-address reader over AT-SPI 2 with real peers: a private session bus that starts the
# accessibility bus, a real accessible GTK window (python3-gi), and launchers that hang or are missing.
tavorin_add_x11_test(NAME test_atspi_address
  SOURCES ${TEST_DIR}/atspi_address_x11_test.cpp
  LIBS tavorin_atspi tavorin_capture Qt6::DBus)
target_compile_definitions(test_atspi_address PRIVATE TAVORIN_ATSPI_HELPERS="${TEST_DIR}/atspi")

# Not a test: the probe that tests/platform/atspi/check-real-browsers runs against a real Firefox and
# Chromium (a developer's check; browsers start too slowly, and are too big, for every CI run).
add_executable(tavorin-browser-probe ${TEST_DIR}/atspi/browser_probe.cpp)
target_link_libraries(tavorin-browser-probe PRIVATE tavorin_capture tavorin_privacy Qt6::Core)
set_target_properties(tavorin-browser-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
