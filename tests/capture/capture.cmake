# Screen-like frames drawn with Qt; shared by the capture and recognition tests and the benchmarks.
add_library(tavorin_test_frames STATIC ${TEST_DIR}/RenderedFrames.cpp ${TEST_DIR}/RenderedTables.cpp)
target_include_directories(tavorin_test_frames PUBLIC ${TEST_DIR})
target_link_libraries(tavorin_test_frames PUBLIC tavorin_util PRIVATE Qt6::Gui)
tavorin_add_test(NAME test_capture_dedup
  SOURCES ${TEST_DIR}/luma_dedup_test.cpp
  LIBS tavorin_capture)
tavorin_add_test(NAME test_capture_ocr
  SOURCES ${TEST_DIR}/ocr_engine_test.cpp
  LIBS tavorin_capture)
# Reading only what is new: the comparison with the last reading on drawn terminals, and real Tesseract
# reading scrolled and typed-into terminals in part against reading them whole.
tavorin_add_test(NAME test_capture_frame_changes
  SOURCES ${TEST_DIR}/frame_changes_test.cpp
  LIBS tavorin_capture tavorin_test_frames
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  TIMEOUT 600)
tavorin_add_test(NAME test_capture_masking
  SOURCES ${TEST_DIR}/secret_masker_test.cpp
  LIBS tavorin_capture)
tavorin_add_test(NAME test_capture_frames
  SOURCES ${TEST_DIR}/rendered_frames_test.cpp
  LIBS tavorin_capture tavorin_test_frames
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  TIMEOUT 600)

# Secrets on rendered terminals read by real Tesseract: neither the stored text nor the masked picture
# read again gives them back.
tavorin_add_test(NAME test_capture_rendered_secrets
  SOURCES ${TEST_DIR}/rendered_secrets_test.cpp
  LIBS tavorin_capture tavorin_test_frames
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  TIMEOUT 600)

# The capture engine on the fake desktop (virtual clock, fake screen, window and session sources) with a
# real vault, deduplicator and masker.
tavorin_add_test(NAME test_capture_engine
  SOURCES ${TEST_DIR}/engine_rules_test.cpp ${TEST_DIR}/engine_lifecycle_test.cpp ${TEST_DIR}/engine_frames_test.cpp
    ${TEST_DIR}/stream_lifecycle_test.cpp
  LIBS tavorin_capture tavorin_vaultdb_test_support)

# The frame task on rendered screens with real Tesseract, the real masker and a real vault.
tavorin_add_test(NAME test_capture_frame_task
  SOURCES ${TEST_DIR}/frame_pipeline_test.cpp
  LIBS tavorin_capture tavorin_test_frames tavorin_vaultdb_test_support Qt6::Gui
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The engine's real thread: a Qt event loop with delays on the continuous clock.
tavorin_add_test(NAME test_capture_scheduler
  SOURCES ${TEST_DIR}/capture_scheduler_test.cpp
  LIBS tavorin_capture)

# The whole road on a real desktop: Xvfb with a window manager, a real terminal, the X11 layers, real
# Tesseract and a real vault.
tavorin_add_x11_test(NAME test_capture_end_to_end
  SOURCES ${TEST_DIR}/engine_x11_test.cpp
  LIBS tavorin_capture tavorin_vaultdb_test_support
  TIMEOUT 600)

# The engine with its vault on a small tmpfs that fills up (label "fulldisk", like the vault's own test).
add_executable(test_capture_full_disk ${TEST_DIR}/engine_full_disk_test.cpp)
target_link_libraries(test_capture_full_disk PRIVATE tavorin_capture tavorin_vaultdb_test_support
                      GTest::gtest GTest::gtest_main GTest::gmock)
target_include_directories(test_capture_full_disk PRIVATE ${PROJECT_SOURCE_DIR}/tests ${TEST_DIR})
add_test(NAME test_capture_full_disk
         COMMAND ${PROJECT_SOURCE_DIR}/tests/vault/with-small-tmpfs 8m $<TARGET_FILE:test_capture_full_disk>)
set_tests_properties(test_capture_full_disk PROPERTIES LABELS fulldisk TIMEOUT 300
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
# Secrets typed into a real terminal as recognition returns them (a misread key, a wrapped token, a
# password): neither MCP nor the stored picture read again gives them back.
# A real terminal typed into and scrolling: each frame read in part against reading it whole.
tavorin_add_x11_test(NAME test_capture_scrolling_terminal
  SOURCES ${TEST_DIR}/scrolling_terminal_x11_test.cpp
  LIBS tavorin_capture
  TIMEOUT 300)

tavorin_add_x11_test(NAME test_capture_garbled_secrets
  SOURCES ${TEST_DIR}/garbled_secrets_x11_test.cpp
  LIBS tavorin_capture tavorin_vaultdb_test_support
  TIMEOUT 300)

# A private window known only by its COMPOUND_TEXT legacy title, on a real desktop with real terminals.
tavorin_add_x11_test(NAME test_capture_private_legacy_title
  SOURCES ${TEST_DIR}/private_title_x11_test.cpp
  LIBS tavorin_capture tavorin_vaultdb_test_support
  TIMEOUT 300)

# Tables: found among word boxes, on rendered screens read by real Tesseract, and stored by the frame task
# with their secrets hidden.
tavorin_add_test(NAME test_capture_tables
  SOURCES ${TEST_DIR}/table_extraction_test.cpp
  LIBS tavorin_capture tavorin_test_frames tavorin_vaultdb_test_support
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  TIMEOUT 600)

# The same road on a private Wayland desktop (headless mutter with Xwayland, the screen-sharing portal with
# the test's chooser, PipeWire): a Wayland terminal and an X11 program, read back by `tavorin --mcp`.
tavorin_add_wayland_test(NAME test_capture_wayland
  SOURCES ${TEST_DIR}/engine_wayland_test.cpp
  LIBS tavorin_capture tavorin_vaultdb_test_support Qt6::Gui
  ENVIRONMENT "TAVORIN_BINARY=$<TARGET_FILE:tavorin>"
  TIMEOUT 300)
add_dependencies(test_capture_wayland tavorin tavorin_desktop)
target_compile_definitions(test_capture_wayland PRIVATE TAVORIN_WAYLAND_SUPPORT="${TEST_DIR}/../support/wayland")
