tavorin_add_test(NAME test_util
  SOURCES ${TEST_DIR}/image_test.cpp ${TEST_DIR}/text_test.cpp ${TEST_DIR}/settings_test.cpp
          ${TEST_DIR}/executor_test.cpp ${TEST_DIR}/files_test.cpp
  LIBS tavorin_util)
# Its own binary: it replaces operator new to put pictures right before an inaccessible page.
tavorin_add_test(NAME test_util_scale_bounds
  SOURCES ${TEST_DIR}/scale_bounds_test.cpp
  LIBS tavorin_util)
# Its own binary: it stands in for close() and write() to catch a late write to a closed descriptor.
tavorin_add_test(NAME test_util_sleep_descriptors
  SOURCES ${TEST_DIR}/sleep_descriptor_test.cpp
  LIBS tavorin_util)
