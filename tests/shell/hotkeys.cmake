# The hot-key presets and manager (with a recording registrar) and the Alt double tap (synthetic times).
tavorin_add_test(NAME test_shell_hotkeys
  SOURCES ${TEST_DIR}/hotkey_test.cpp ${TEST_DIR}/double_tap_test.cpp
  LIBS tavorin_shell)

# The same on a real X server: chords pressed with xdotool, chords held by others, Alt taps.
tavorin_add_x11_test(NAME test_shell_hotkeys_x11
  SOURCES ${TEST_DIR}/hotkeys_x11_test.cpp
  LIBS tavorin_shell)
