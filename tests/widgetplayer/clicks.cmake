# The widget player window's clicks where the disk is not what it seemed: the snapshot button
# after a change of day, camera or stream; a recording the reader cannot start; a recording
# still being written; a recording whose camera clock names another day.
zq_add_test(test_widgetplayer_clicks
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_widgetplayer_clicks.cpp
    LIBS zq_widgetplayer zq_fixture TIMEOUT 1200)
set_tests_properties(test_widgetplayer_clicks PROPERTIES COST 280)
