# The interoperability test seals and opens with Python's cryptography package, from Debian's python3.
find_program(TAVORIN_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(TAVORIN_PYTHON3 NAMES python3)
tavorin_add_test(NAME test_crypto SOURCES ${TEST_DIR}/crypto_test.cpp LIBS tavorin_vault)
target_compile_definitions(test_crypto PRIVATE TAVORIN_PYTHON3="${TAVORIN_PYTHON3}")
