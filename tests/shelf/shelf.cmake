# The shelf of recent frames: its pure decisions, its controller on a fake desktop with a hand-moved
# clock, its state object, the desktop's fetch and the dragged-out PNG files over real vaults in private
# folders.
add_library(tavorin_shelf_test_support STATIC ${TEST_DIR}/ShelfFixtures.cpp)
target_include_directories(tavorin_shelf_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests ${TEST_DIR})
target_link_libraries(tavorin_shelf_test_support PUBLIC tavorin_shelf tavorin_vault)

tavorin_add_test(NAME test_shelf_logic
  SOURCES ${TEST_DIR}/geometry_test.cpp ${TEST_DIR}/controller_test.cpp ${TEST_DIR}/view_model_test.cpp
          ${TEST_DIR}/drag_out_test.cpp
  LIBS tavorin_shelf tavorin_shelf_test_support Qt6::Test
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  TIMEOUT 120)

# The window and its Qt Quick views offscreen: both forms closed and open, the count, the empty state,
# the cards and which presses reach the pills (screenshots in test-output/).
tavorin_add_test(NAME test_shelf_views
  SOURCES ${TEST_DIR}/views_test.cpp
  LIBS tavorin_shelf tavorin_shelf_test_support tavorin_test_x11 Qt6::Test
  ENVIRONMENT QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
  TIMEOUT 120)

# On a private X11 desktop: the shelf opened by pushing the pointer to the top centre, hover, click,
# leaving, a drag onto another program's window and a tear-off (one Xvfb for the whole binary).
add_executable(tavorin-test-drop-target ${TEST_DIR}/DropTarget.cpp)
target_link_libraries(tavorin-test-drop-target PRIVATE Qt6::Widgets)
tavorin_add_x11_test(NAME test_shelf_x11
  SOURCES ${TEST_DIR}/shelf_x11_test.cpp
  LIBS tavorin_shelf tavorin_shelf_test_support tavorin_ui_x11_test_support Qt6::Test
  TIMEOUT 120)
target_compile_definitions(test_shelf_x11 PRIVATE
  TAVORIN_TEST_DROP_TARGET="$<TARGET_FILE:tavorin-test-drop-target>")
add_dependencies(test_shelf_x11 tavorin-test-drop-target)
