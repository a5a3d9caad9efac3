# The table of damaged recordings against the paths of both players and every export
# (test_damage_table.cpp). One executable, run in parts so that CI's cores share it: each part is
# one of its test functions, with a home folder of its own. The QML window's parts need a GL
# surface (Xvfb, LeakSanitizer off); the widget player's run offscreen. The cells time how long a
# window stands still: the sanitizer returns freed pages to the system from whichever thread frees
# next, the window's too, which on a loaded machine held it for up to a second in the allocator
# alone; it keeps them here.
add_executable(test_damage_table
    ${CMAKE_CURRENT_LIST_DIR}/test_damage_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/damage_table_days.h
    ${CMAKE_CURRENT_LIST_DIR}/damage_table_players.h
    ${CMAKE_CURRENT_LIST_DIR}/stall_sampler.h)
target_link_libraries(test_damage_table PRIVATE Qt6::Test zq_widgetplayer zq_player zq_fixture Qt6::QuickWidgets)
target_include_directories(test_damage_table PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
foreach(_part qml_clicks qml_reading qml_exports widget_clicks widget_reading widget_exports)
  set(_name test_damage_table_${_part})
  add_test(NAME ${_name} COMMAND test_damage_table ${_part})
  set(_home ${CMAKE_BINARY_DIR}/testhome/${_name})
  file(MAKE_DIRECTORY ${_home})
  set(_env "HOME=${_home}" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" "QTEST_FUNCTION_TIMEOUT=840000"
           "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/export/lsan.supp")
  if(_part MATCHES "^qml_")
    list(APPEND _env "ASAN_OPTIONS=detect_leaks=0:allocator_release_to_os_interval_ms=-1")
  else()
    list(APPEND _env "ASAN_OPTIONS=allocator_release_to_os_interval_ms=-1" "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${_name} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT 900 LABELS damage_table COST 200)
endforeach()
