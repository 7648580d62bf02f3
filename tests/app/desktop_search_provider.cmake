# The desktop's search over a real private session bus (the test runs itself under dbus-run-session) with
# gdbus in the desktop's place: GNOME Shell's SearchProvider2 and KRunner's krunner1 calls.
tavorin_add_test(NAME test_desktop_search_bus
  SOURCES ${TEST_DIR}/desktop_search_bus_test.cpp
  LIBS tavorin_desktopsearch
  LABELS dbus
  TIMEOUT 120)
# The provider files `cmake --install` puts in place, against the names the provider uses.
tavorin_add_test(NAME test_desktop_search_files
  SOURCES ${TEST_DIR}/desktop_search_files_test.cpp
  LIBS tavorin_desktopsearch
  TIMEOUT 120)
target_compile_definitions(test_desktop_search_files PRIVATE
  TAVORIN_CMAKE="${CMAKE_COMMAND}" TAVORIN_BUILD_DIR="${CMAKE_BINARY_DIR}")
