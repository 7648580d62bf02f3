# tavorin_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [ENVIRONMENT K=V ...] [TIMEOUT s])
# Builds one GoogleTest executable and registers it with CTest under one name.
function(tavorin_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # A test's own sources are mostly GoogleTest and Qt templates: optimising them fully and with full debug
  # information doubles their compile time and buys nothing (the code under test keeps the build's
  # flags). Line tables stay, so failures and sanitizer reports still name file and line.
  target_compile_options(${T_NAME} PRIVATE -O1 -g1)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_ENVIRONMENT)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

# tavorin_add_library(name [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [SOURCES ...])
# One library per folder: without SOURCES it takes every .cpp file of the folder. Headers sit beside
# their sources and are included as "folder/Header.h".
function(tavorin_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT L_SOURCES)
    file(GLOB L_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  # Each library is compiled a few files per translation unit: the Qt, ICU and standard headers are then
  # parsed and their templates instantiated once per batch instead of once per file, which is most of the
  # compile time on a machine with a cold cache (TAVORIN_UNITY_BATCH in CMakeLists.txt).
  if(TAVORIN_UNITY_BATCH GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAVORIN_UNITY_BATCH})
    # GCC takes every file a unity file includes for a header, and warns about each private
    # implementation that holds a type of its own file's anonymous namespace: true of no real header.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})
endfunction()

# tavorin_add_x11_test(NAME name SOURCES a.cpp ... [LIBS lib ...] [ENVIRONMENT K=V ...] [TIMEOUT s])
# A test that runs in its own private X11 desktop (tests/support/X11Session.h): label x11, the session
# support linked in, screenshots under <build>/test-output/.
function(tavorin_add_x11_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  tavorin_add_test(NAME ${T_NAME} SOURCES ${T_SOURCES} LIBS ${T_LIBS} tavorin_test_x11
                   LABELS x11 ENVIRONMENT ${T_ENVIRONMENT} TIMEOUT ${T_TIMEOUT})
endfunction()

# tavorin_add_wayland_test(NAME name SOURCES a.cpp ... [LIBS lib ...] [ENVIRONMENT K=V ...] [TIMEOUT s])
# A test that runs in its own private Wayland desktop (tests/support/WaylandSession.h): label wayland.
function(tavorin_add_wayland_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 180)
  endif()
  tavorin_add_test(NAME ${T_NAME} SOURCES ${T_SOURCES} LIBS ${T_LIBS} tavorin_test_wayland
                   LABELS wayland ENVIRONMENT ${T_ENVIRONMENT} TIMEOUT ${T_TIMEOUT})
endfunction()

# tavorin_add_qml_module(target URI uri QML_FILES qml/A.qml ... [DEPENDENCIES uri ...])
# Declares the library `target` as the QML module `uri` 1.0 at build time: its C++ types come from the
# QML_ELEMENT / QML_SINGLETON / QML_UNCREATABLE declarations in its headers, its QML files are compiled
# ahead of time into the library, and qmllint (target <target>_qmllint, run by the test `test_qmllint`) knows
# every type. The files lie in the resources at qrc:/qt/qml/<uri as path>/<file name>; the engine finds
# the module through ui::prepareQmlEngine() (ui/QmlModule.h). Linked statically, so no plugin.
function(tavorin_add_qml_module target)
  cmake_parse_arguments(M "" "URI" "QML_FILES;DEPENDENCIES" ${ARGN})
  foreach(file IN LISTS M_QML_FILES)
    get_filename_component(name ${file} NAME)
    set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name})
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  qt_add_qml_module(${target}
    URI ${M_URI}
    VERSION 1.0
    RESOURCE_PREFIX /qt/qml
    NO_PLUGIN
    QML_FILES ${M_QML_FILES}
    DEPENDENCIES QtQuick ${M_DEPENDENCIES})
endfunction()
