# The shelf's first and later showings on a real X server (bench/measure-shelf starts one): the time from
# the tray's toggle to the shelf's first frame on screen, and the memory its window adds.
add_executable(tavorin-bench-shelf ${CMAKE_CURRENT_SOURCE_DIR}/shelf/ShelfShowBench.cpp)
target_link_libraries(tavorin-bench-shelf PRIVATE tavorin_shelf tavorin_vault)
set_target_properties(tavorin-bench-shelf PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
