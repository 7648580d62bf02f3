# The settings window offscreen over the application's real components (vault, settings file, capture
# engine on the fake desktop, hot-key manager, double tap, login item and agent files in a private home).
tavorin_add_test(NAME test_settings
  SOURCES ${TEST_DIR}/settings_window_test.cpp ${TEST_DIR}/general_tab_test.cpp ${TEST_DIR}/login_item_test.cpp
          ${TEST_DIR}/shortcuts_privacy_test.cpp ${TEST_DIR}/mcp_tab_test.cpp
  LIBS tavorin_settings tavorin_vaultdb_test_support Qt6::Test
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  TIMEOUT 120)

# The window on a private X11 desktop, used with the pointer and keyboard through xdotool; a screenshot of
# each tab goes to test-output/.
tavorin_add_x11_test(NAME test_settings_x11
  SOURCES ${TEST_DIR}/settings_x11_test.cpp
  LIBS tavorin_settings tavorin_vaultdb_test_support tavorin_test_qt_desktop
  TIMEOUT 120)
