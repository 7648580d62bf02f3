tavorin_add_test(NAME test_keychain SOURCES ${TEST_DIR}/keychain_test.cpp LIBS tavorin_keychain)
# A process of its own: whether the keyring library is mapped depends on everything the process did before.
tavorin_add_test(NAME test_keychain_loading SOURCES ${TEST_DIR}/keychain_loading_test.cpp LIBS tavorin_keychain)

# The Secret Service for real: each suite runs on a private session bus of its own with gnome-keyring
# (label "keyring": `ctest -LE keyring` leaves them out where no keyring can start).
add_executable(keychain_probe ${TEST_DIR}/keychain_probe.cpp)
target_link_libraries(keychain_probe PRIVATE tavorin_vault_keychain)
add_executable(test_keyring ${TEST_DIR}/keyring_test.cpp)
target_link_libraries(test_keyring PRIVATE tavorin_vault_keychain PkgConfig::LIBSECRET GTest::gtest GTest::gtest_main)
target_compile_definitions(test_keyring PRIVATE TAVORIN_KEYCHAIN_PROBE="$<TARGET_FILE:keychain_probe>")
add_dependencies(test_keyring keychain_probe)
foreach(suite IN ITEMS
    "unlocked:unlocked:SecretServiceUnlocked.*"
    "locked:unlocked:SecretServiceLocked.*"
    "hung:unlocked:SecretServiceHung.*"
    "nocollection:nocollection:SecretServiceWithoutKeyring.*"
    "noservice:noservice:NoSecretServiceOnTheBus.*")
  string(REPLACE ":" ";" parts "${suite}")
  list(GET parts 0 name)
  list(GET parts 1 mode)
  list(GET parts 2 filter)
  add_test(NAME test_keyring_${name}
           COMMAND ${TEST_DIR}/with-keyring ${mode} $<TARGET_FILE:test_keyring> --gtest_filter=${filter})
  set_tests_properties(test_keyring_${name} PROPERTIES LABELS keyring TIMEOUT 120
                       SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endforeach()
