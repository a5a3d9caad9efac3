# The integrity button of both players on a day holding an entry the list does not vouch for,
# whatever its type (links to folders, dangling links, pipes, devices, sockets), offscreen.
zq_add_test(test_integrity_entries SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_integrity_entries.cpp
            LIBS zq_widgetplayer zq_fixture)
