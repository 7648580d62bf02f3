# The real executable answering the desktop's search on a private session bus (the test runs itself under
# dbus-run-session), offscreen in a private home.
tavorin_add_test(NAME test_app_desktop_search
  SOURCES ${TEST_DIR}/desktop_search_app_test.cpp
  LIBS tavorin_recall tavorin_vault_keychain tavorin_test_x11
  LABELS dbus
  ENVIRONMENT "TAVORIN_BINARY=$<TARGET_FILE:tavorin>"
  TIMEOUT 120)
add_dependencies(test_app_desktop_search tavorin tavorin_desktop)
