# The hot-key presets and manager (with a recording registrar) and the Alt double tap (synthetic times).
tavorin_add_test(NAME test_shell_hotkeys
  SOURCES ${TEST_DIR}/hotkey_test.cpp ${TEST_DIR}/double_tap_test.cpp
  LIBS tavorin_shell)
