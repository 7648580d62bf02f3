# Raw input and key grabs: the subscription rules, the key tracker and the keyboard-mapping lookups, on
# hand-made events and tables (no X server needed).
tavorin_add_test(NAME test_x11_input
  SOURCES ${TEST_DIR}/raw_input_test.cpp
  LIBS tavorin_x11)

# The monitor and the grab against a real X server (keys, buttons, motion, layout changes, a server that
# goes away).
tavorin_add_x11_test(NAME test_x11_raw_input
  SOURCES ${TEST_DIR}/raw_input_x11_test.cpp
  LIBS tavorin_x11)
