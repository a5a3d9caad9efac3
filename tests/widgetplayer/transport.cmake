# The widget player window following its reader on generated days: seeks
# after a recording boundary, slider presses, the end of reading, recordings
# longer than a minute, two streams, list rows after an index rebuild, hour
# rows with pauses, the lists and rows of two cameras that record
# differently, a recording whose seek index gives no entry (its hour row and
# its tag and alarm rows), a recording past midnight, a day without
# recordings, the raw copy of a day opened through a link, a click just
# after a recording and the move after it, a click while a chosen camera's
# rows fill, recordings whose data is cut or emptied or that have no
# keyframe, recordings whose pictures end before their last seek line once
# loaded (a size that does not read, data cut halfway, then written on),
# copies of a recording that give no picture or less of it in any list order
# (and reading on past them).
zq_add_test(test_widgetplayer_transport
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_widgetplayer_transport.cpp
    LIBS zq_widgetplayer zq_fixture TIMEOUT 1200)
set_tests_properties(test_widgetplayer_transport PROPERTIES COST 500)
