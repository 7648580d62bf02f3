# Qt's QML checker over every QML module of ours (Tavorin.Ui, .Timeline, .Shelf, .Pins), against the
# types the build declared for them: a single warning fails the test. It needs no display. It runs the
# build's own lint targets, so the checker sees exactly the import paths and type information the build
# generated.
add_test(NAME test_qmllint COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target all_qmllint)
set_tests_properties(test_qmllint PROPERTIES LABELS "ui;lint" TIMEOUT 300)
