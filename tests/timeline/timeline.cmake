# The timeline search panel: its rules as tables, its view model over a real vault, and the panel drawn
# offscreen (screenshots go to test-output/<Suite>.<Test>/).
add_library(tavorin_timeline_test_support STATIC ${TEST_DIR}/TimelineFixtures.cpp)
target_include_directories(tavorin_timeline_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tavorin_timeline_test_support PUBLIC tavorin_timeline tavorin_ui Qt6::Test GTest::gtest)

tavorin_add_test(NAME test_timeline_logic
  SOURCES ${TEST_DIR}/timeline_logic_test.cpp
  LIBS tavorin_timeline
  TIMEOUT 60)

tavorin_add_test(NAME test_timeline_view_model
  SOURCES ${TEST_DIR}/view_model_test.cpp
  LIBS tavorin_timeline tavorin_timeline_test_support
  ENVIRONMENT QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
  TIMEOUT 120)

tavorin_add_test(NAME test_timeline_view
  SOURCES ${TEST_DIR}/view_test.cpp
  LIBS tavorin_timeline tavorin_timeline_test_support tavorin_ui_test_support
  ENVIRONMENT QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
  TIMEOUT 120)

# On a private X11 desktop: the hot key, typing, Return, Escape and a click elsewhere, with screenshots.
tavorin_add_x11_test(NAME test_timeline_x11
  SOURCES ${TEST_DIR}/timeline_x11_test.cpp
  LIBS tavorin_timeline tavorin_timeline_test_support tavorin_test_qt_desktop
  TIMEOUT 120)

# The panel's renderer where OpenGL draws on the processor, in a process that asks for none.
tavorin_add_x11_test(NAME test_timeline_renderer_x11
  SOURCES ${TEST_DIR}/timeline_renderer_x11_test.cpp
  LIBS tavorin_timeline tavorin_timeline_test_support tavorin_test_qt_desktop
  TIMEOUT 60)
