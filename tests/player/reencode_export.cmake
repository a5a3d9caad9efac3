# Re-encoded exports started from both players (the QML player's controller, the widget player),
# followed to their row's end in the jobs window, each file read back picture by picture.
zq_add_test(test_reencode_export TIMEOUT 1200
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_reencode_export.cpp ${CMAKE_SOURCE_DIR}/tests/export/media_probe.h
            ${CMAKE_SOURCE_DIR}/tests/export/range_pictures.h
    LIBS zq_widgetplayer zq_player zq_fixture)
