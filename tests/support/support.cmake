# The private X11 desktop every x11 test runs in (X11Session.h), and the small real X client it opens.
add_executable(tavorin-test-window ${TEST_DIR}/TestWindow.cpp)
target_link_libraries(tavorin-test-window PRIVATE PkgConfig::XCB)

add_library(tavorin_test_x11 STATIC ${TEST_DIR}/X11Session.cpp)
target_include_directories(tavorin_test_x11 PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tavorin_test_x11 PUBLIC tavorin_util GTest::gtest PRIVATE PkgConfig::XCB)
target_compile_definitions(tavorin_test_x11 PRIVATE
  TAVORIN_TEST_WINDOW="$<TARGET_FILE:tavorin-test-window>"
  TAVORIN_TEST_OUTPUT_ROOT="${CMAKE_BINARY_DIR}/test-output")
add_dependencies(tavorin_test_x11 tavorin-test-window)

tavorin_add_x11_test(NAME test_x11_session
  SOURCES ${TEST_DIR}/x11_session_test.cpp)

# One X11 desktop and one Qt application on it for a whole test binary (QtDesktop.h), and the Qt wait.
add_library(tavorin_test_qt_desktop STATIC ${TEST_DIR}/QtDesktop.cpp)
target_include_directories(tavorin_test_qt_desktop PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tavorin_test_qt_desktop PUBLIC tavorin_test_x11 Qt6::Widgets Qt6::Test GTest::gtest)

# The private Wayland desktop of the wayland tests (WaylandSession.h) and its screen-sharing chooser.
add_library(tavorin_test_wayland STATIC ${TEST_DIR}/WaylandSession.cpp)
target_include_directories(tavorin_test_wayland PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tavorin_test_wayland PUBLIC tavorin_test_x11 tavorin_util GTest::gtest)
target_compile_definitions(tavorin_test_wayland PRIVATE TAVORIN_TEST_WAYLAND_SUPPORT="${TEST_DIR}/wayland")
