# Every external library comes from Debian's packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
# Raw input (XInput 2), keyboard layouts (xkbcommon) and global key grabs.
pkg_check_modules(X11INPUT REQUIRED IMPORTED_TARGET xcb xcb-xinput xcb-xkb xkbcommon xkbcommon-x11)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
# SQLite, ICU and libcrypto are bound at load (their libraries ask for BIND_NOW) and cost `tavorin --mcp`,
# which an agent may start for every call, more CPU at start than all of its own work there. A target whose
# TAVORIN_STATIC_FOUNDATIONS property is on (the `tavorin` executable) links them from Debian's static
# archives instead: only the objects it uses, bound when it is linked. Everything else (the tests, the
# desktop module that the executable loads for the desktop modes) keeps the shared libraries. The
# executable exports none of these symbols, so a module loaded later binds to its own shared copies; the
# executable opens no database before it hands a desktop mode to its module.
foreach(package SQLITE3 ICU LIBCRYPTO)
  get_target_property(shared_libraries PkgConfig::${package} INTERFACE_LINK_LIBRARIES)
  set(static_libraries)
  foreach(shared ${shared_libraries})
    string(REGEX REPLACE "\\.so$" ".a" static "${shared}")
    if(NOT EXISTS "${static}")
      message(FATAL_ERROR "${static} is missing: the -dev package of ${shared} ships it (scripts/install-deps)")
    endif()
    list(APPEND static_libraries "${static}")
  endforeach()
  if(package STREQUAL "ICU")
    # A static archive's users come before it: i18n, then the common part, then the data.
    set(static_libraries)
    foreach(part i18n uc data)
      foreach(shared ${shared_libraries})
        if(shared MATCHES "libicu${part}\\.so$")
          string(REGEX REPLACE "\\.so$" ".a" static "${shared}")
          list(APPEND static_libraries "${static}")
        endif()
      endforeach()
    endforeach()
  endif()
  set(use_static "$<BOOL:$<TARGET_PROPERTY:TAVORIN_STATIC_FOUNDATIONS>>")
  set(choice)
  foreach(library ${shared_libraries})
    list(APPEND choice "$<$<NOT:${use_static}>:${library}>")
  endforeach()
  foreach(library ${static_libraries})
    list(APPEND choice "$<${use_static}:${library}>")
  endforeach()
  list(APPEND choice "$<${use_static}:${CMAKE_DL_LIBS}>" "$<${use_static}:Threads::Threads>" "$<${use_static}:m>")
  set_property(TARGET PkgConfig::${package} PROPERTY INTERFACE_LINK_LIBRARIES "${choice}")
endforeach()
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1 glib-2.0 gio-2.0)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil)
pkg_check_modules(X265 REQUIRED IMPORTED_TARGET x265)
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
# Checking that the accessibility bus answers before QtDBus is handed its address.
pkg_check_modules(DBUS1 REQUIRED IMPORTED_TARGET dbus-1)
# Qt, once for every folder: Widgets for the settings form, Quick and Qml for the panels (their QML modules
# are declared with qt_add_qml_module, cmake/TavorinHelpers.cmake).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets DBus Qml Quick Svg Test)
# Wayland sessions: the shared screen as a PipeWire video stream.
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
# X11: screen grabs (MIT-SHM), monitors (RandR), damage, raw input, idle time, display power, window shapes.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-randr xcb-damage xcb-xfixes xcb-xinput
                  xcb-screensaver xcb-dpms xcb-shape xcb-res)
