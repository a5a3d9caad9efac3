zq_add_test(test_stream_read_and_control TIMEOUT 1200 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_stream_read_and_control.cpp
            LIBS zq_playback zq_fixture)
set_tests_properties(test_stream_read_and_control PROPERTIES COST 150)
