# The showcase: the drawing kit, the synthetic windows and pictures (offscreen, geometry from the kit's
# display list), and the whole render with real text recognition, in process and through the executable.
set(TAVORIN_SHOWCASE_TEST_ENV QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software)

tavorin_add_test(NAME test_showcase_kit
  SOURCES ${TEST_DIR}/kit_test.cpp ${TEST_DIR}/views_test.cpp
  LIBS tavorin_showcase tavorin_ui_test_support
  ENVIRONMENT ${TAVORIN_SHOWCASE_TEST_ENV}
  TIMEOUT 120)
target_compile_definitions(test_showcase_kit PRIVATE TAVORIN_SHOWCASE_REFERENCES="${TEST_DIR}/references")

tavorin_add_test(NAME test_showcase_render
  SOURCES ${TEST_DIR}/render_test.cpp
  LIBS tavorin_showcase tavorin_ui_test_support
  ENVIRONMENT ${TAVORIN_SHOWCASE_TEST_ENV} "TAVORIN_BINARY=$<TARGET_FILE:tavorin>"
  TIMEOUT 300)
add_dependencies(test_showcase_render tavorin tavorin_desktop)

# The demo: motion tables, the seeded demo vault (real vault, real Tesseract), the stage's pieces and the
# video writer on a short clip checked with ffprobe and a decoded frame.
tavorin_add_test(NAME test_showcase_demo
  SOURCES ${TEST_DIR}/motion_test.cpp ${TEST_DIR}/demo_vault_test.cpp ${TEST_DIR}/video_test.cpp
  LIBS tavorin_showcase tavorin_ui_test_support
  ENVIRONMENT ${TAVORIN_SHOWCASE_TEST_ENV}
  TIMEOUT 600)
