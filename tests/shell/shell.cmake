# The services the panels share: the frame image cache, the PNG export and the settings file, over real
# vaults in private directories.
tavorin_add_test(NAME test_shell_services
  SOURCES ${TEST_DIR}/frame_image_cache_test.cpp ${TEST_DIR}/png_export_test.cpp
          ${TEST_DIR}/settings_store_test.cpp
  LIBS tavorin_shell tavorin_vaultdb_test_support
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)
