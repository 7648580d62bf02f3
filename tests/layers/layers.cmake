# Dependencies point down: no source folder includes a header of a folder above it.
add_test(NAME test_layers COMMAND ${TEST_DIR}/check-layers ${PROJECT_SOURCE_DIR}/src)
