# The widget player window's clicks where the screen or the disk is not what it seemed: the
# snapshot button after a change of day, camera or stream.
zq_add_test(test_widgetplayer_clicks
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_widgetplayer_clicks.cpp
    LIBS zq_widgetplayer zq_fixture TIMEOUT 1200)
