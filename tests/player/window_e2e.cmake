# The real main window on a generated storage folder, under Xvfb.
zq_add_test(test_window_e2e GL TIMEOUT 2100
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_window_e2e.cpp
    LIBS zq_player zq_fixture Qt6::QuickWidgets)
# The longest programs start first (CTest runs higher costs first when it has no timings yet), so
# that they do not run on alone at the end of a run.
set_tests_properties(test_window_e2e PROPERTIES COST 300)
