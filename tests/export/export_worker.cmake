zq_add_test(test_export_worker TIMEOUT 1200 SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_export_worker.cpp
            ${CMAKE_CURRENT_LIST_DIR}/media_probe.h ${CMAKE_CURRENT_LIST_DIR}/range_pictures.h LIBS zq_export zq_fixture)
