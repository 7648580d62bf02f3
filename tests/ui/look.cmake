# The shared look: palette, shapes, marks and the QML module, pure and rendered offscreen (screenshots go
# to test-output/<Suite>.<Test>/).
add_library(tavorin_ui_test_support STATIC ${TEST_DIR}/UiTestSupport.cpp)
target_include_directories(tavorin_ui_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tavorin_ui_test_support PUBLIC tavorin_ui Qt6::Test GTest::gtest)
target_compile_definitions(tavorin_ui_test_support PRIVATE
  TAVORIN_TEST_OUTPUT_ROOT="${CMAKE_BINARY_DIR}/test-output")

set(TAVORIN_UI_TEST_ENV QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software)

tavorin_add_test(NAME test_ui_look
  SOURCES ${TEST_DIR}/palette_marks_test.cpp ${TEST_DIR}/glass_buttons_test.cpp ${TEST_DIR}/save_folder_test.cpp
          ${TEST_DIR}/quick_renderer_test.cpp
  LIBS tavorin_ui tavorin_ui_test_support
  ENVIRONMENT ${TAVORIN_UI_TEST_ENV}
  TIMEOUT 120)

# Application icons from desktop entries and icons in private XDG data directories, and the badge.
tavorin_add_test(NAME test_ui_icons
  SOURCES ${TEST_DIR}/app_icons_test.cpp
  LIBS tavorin_ui tavorin_ui_test_support
  ENVIRONMENT ${TAVORIN_UI_TEST_ENV}
  TIMEOUT 120)

# On a private X11 desktop: the glass backdrop with and without a (pretend) compositing manager, and a
# pin's stage moved, selected and double-clicked through the window manager, and the data on its frame
# handed to a handler of the test's own through its menu.
add_library(tavorin_ui_x11_test_support STATIC ${TEST_DIR}/QtOnX11.cpp)
target_include_directories(tavorin_ui_x11_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tavorin_ui_x11_test_support PUBLIC tavorin_ui tavorin_test_qt_desktop)

tavorin_add_x11_test(NAME test_ui_x11
  SOURCES ${TEST_DIR}/glass_x11_test.cpp ${TEST_DIR}/stage_x11_test.cpp ${TEST_DIR}/data_x11_test.cpp
  LIBS tavorin_ui tavorin_ui_x11_test_support tavorin_ui_stage_fixtures PkgConfig::XCB
  TIMEOUT 120)

# The frame stage: matches and marks, the selectable text over a real vault's stored line boxes, the
# settle delay and stale answers (injected delays), mouse and keyboard offscreen.
add_library(tavorin_ui_stage_fixtures STATIC ${TEST_DIR}/StageFixtures.cpp)
target_include_directories(tavorin_ui_stage_fixtures PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tavorin_ui_stage_fixtures PUBLIC tavorin_ui)

tavorin_add_test(NAME test_ui_stage
  SOURCES ${TEST_DIR}/stage_test.cpp ${TEST_DIR}/data_detectors_test.cpp
  LIBS tavorin_ui tavorin_ui_test_support tavorin_ui_stage_fixtures
  ENVIRONMENT ${TAVORIN_UI_TEST_ENV}
  TIMEOUT 120)
