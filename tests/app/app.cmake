# The desktop application with fakes for its collaborators and real vaults, sockets and locks, on Qt's
# offscreen platform.
tavorin_add_test(NAME test_app_delegate
  SOURCES ${TEST_DIR}/delegate_test.cpp ${TEST_DIR}/status_menu_model_test.cpp
          ${TEST_DIR}/single_instance_test.cpp ${TEST_DIR}/render_modes_test.cpp
          ${TEST_DIR}/display_probe_test.cpp
  LIBS tavorin_app tavorin_vaultdb_test_support
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The real executable in its desktop modes, offscreen in a private home.
tavorin_add_test(NAME test_app_process
  SOURCES ${TEST_DIR}/app_process_test.cpp
  LIBS tavorin_recall tavorin_vault_keychain
  ENVIRONMENT "TAVORIN_BINARY=$<TARGET_FILE:tavorin>")
add_dependencies(test_app_process tavorin tavorin_desktop)

# The application on a private X11 desktop with a tray host.
tavorin_add_x11_test(NAME test_app_x11
  SOURCES ${TEST_DIR}/app_x11_test.cpp
  LIBS tavorin_recall tavorin_vault_keychain PkgConfig::XCB
  ENVIRONMENT "TAVORIN_BINARY=$<TARGET_FILE:tavorin>"
  # Seven launches of the whole application, one of them read back by the recogniser: on a loaded
  # machine that is more than the desktop tests' usual two minutes.
  TIMEOUT 480)
add_dependencies(test_app_x11 tavorin tavorin_desktop)
target_compile_definitions(test_app_x11 PRIVATE TAVORIN_CMAKE="${CMAKE_COMMAND}" TAVORIN_BUILD_DIR="${CMAKE_BINARY_DIR}")

# The notice that stands in for the tray icon, against a scripted notification daemon on a private bus.
tavorin_add_test(NAME test_app_trayless_notice
  SOURCES ${TEST_DIR}/trayless_notice_test.cpp
  LIBS tavorin_app tavorin_vaultdb_test_support tavorin_test_x11 Qt6::DBus
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The application on a private Wayland desktop (headless mutter with Xwayland, the screen-sharing portal,
# PipeWire): it records, and its timeline and pins open through Xwayland.
tavorin_add_wayland_test(NAME test_app_wayland
  SOURCES ${TEST_DIR}/app_wayland_test.cpp
  LIBS tavorin_recall tavorin_capture tavorin_vault
  ENVIRONMENT "TAVORIN_BINARY=$<TARGET_FILE:tavorin>"
  TIMEOUT 300)
add_dependencies(test_app_wayland tavorin tavorin_desktop)
target_compile_definitions(test_app_wayland PRIVATE TAVORIN_WAYLAND_SUPPORT="${TEST_DIR}/../support/wayland")

# The running application and a real gnome-keyring that is locked, then unlocked, on a private session bus
# (label "keyring", like the keychain's own suites).
add_executable(test_app_keyring ${TEST_DIR}/keyring_app_test.cpp)
target_link_libraries(test_app_keyring PRIVATE tavorin_recall tavorin_vault_keychain PkgConfig::LIBSECRET
                      GTest::gtest GTest::gtest_main)
add_dependencies(test_app_keyring tavorin tavorin_desktop)
add_test(NAME test_app_keyring
         COMMAND ${PROJECT_SOURCE_DIR}/tests/platform/with-keyring unlocked $<TARGET_FILE:test_app_keyring>)
set_tests_properties(test_app_keyring PROPERTIES LABELS keyring TIMEOUT 180
                     ENVIRONMENT "TAVORIN_BINARY=$<TARGET_FILE:tavorin>"
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# What the user sees when the vault's disk fills up (a small tmpfs, tests/vault/with-small-tmpfs) or its folder
# is read-only: the real application on a private X11 desktop, its windows and tray menu read through AT-SPI.
add_executable(test_app_failure_states ${TEST_DIR}/failure_states_x11_test.cpp)
target_link_libraries(test_app_failure_states PRIVATE tavorin_test_x11 tavorin_util GTest::gtest_main)
target_include_directories(test_app_failure_states PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(test_app_failure_states PRIVATE TAVORIN_ACCESSIBLE_TREE="${TEST_DIR}/accessible-tree")
add_dependencies(test_app_failure_states tavorin tavorin_desktop)
add_test(NAME test_app_failure_states
         COMMAND ${PROJECT_SOURCE_DIR}/tests/vault/with-small-tmpfs 24m $<TARGET_FILE:test_app_failure_states>)
set_tests_properties(test_app_failure_states PROPERTIES LABELS "x11;fulldisk" TIMEOUT 600
                     ENVIRONMENT "TAVORIN_BINARY=$<TARGET_FILE:tavorin>"
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
