# Run by `cmake --install` after the desktop files are installed (see CMakeLists.txt beside it).
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Staged install: the desktop database and icon cache are left to the package's triggers")
  return()
endif()
if(IS_ABSOLUTE "${TAVORIN_DATADIR}")
  set(datadir "${TAVORIN_DATADIR}")
else()
  set(datadir "${CMAKE_INSTALL_PREFIX}/${TAVORIN_DATADIR}")
endif()

find_program(update_desktop_database update-desktop-database)
if(update_desktop_database)
  message(STATUS "Updating the desktop database: ${datadir}/applications")
  execute_process(COMMAND "${update_desktop_database}" -q "${datadir}/applications"
                  RESULT_VARIABLE result TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(WARNING "update-desktop-database failed (${result}): tavorin:// links may not open until it runs")
  endif()
endif()

find_program(gtk_update_icon_cache gtk-update-icon-cache)
if(gtk_update_icon_cache)
  message(STATUS "Updating the icon cache: ${datadir}/icons/hicolor")
  # --ignore-theme-index: a prefix of our own has no hicolor index.theme.
  execute_process(COMMAND "${gtk_update_icon_cache}" -q -f -t "${datadir}/icons/hicolor"
                  RESULT_VARIABLE result TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(WARNING "gtk-update-icon-cache failed (${result})")
  endif()
endif()
