tavorin_add_test(NAME test_webp
  SOURCES ${TEST_DIR}/webp_test.cpp
  LIBS tavorin_recall PkgConfig::WEBP)
