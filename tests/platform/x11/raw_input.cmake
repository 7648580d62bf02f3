# Raw input and key grabs: the subscription rules, the key tracker and the keyboard-mapping lookups, on
# hand-made events and tables (no X server needed).
tavorin_add_test(NAME test_x11_input
  SOURCES ${TEST_DIR}/raw_input_test.cpp
  LIBS tavorin_x11)
