# The raw copy through the export dialog as both players open it, onto an ordinary drive and a FAT
# stick through FUSE: recordings a power cut leaves, a failing disk, the camera files of what is
# copied (and the export opened again), and the widget window closed in the middle of a copy.
zq_add_test(test_raw_copy_players SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_raw_copy_players.cpp
            LIBS zq_widgetplayer zq_fixture)
