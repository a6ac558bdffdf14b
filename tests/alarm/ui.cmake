# The alarm's window part (Qt Test, offscreen) with a fake sound player.
if(TARGET kestrel_alarm_ui AND TARGET Qt6::Test)
    add_executable(ui_alarm ${CMAKE_CURRENT_SOURCE_DIR}/tst_alarm_panel.cpp)
    set_target_properties(ui_alarm PROPERTIES AUTOMOC ON)
    target_link_libraries(ui_alarm PRIVATE kestrel_alarm_ui Qt6::Test Qt6::Widgets)
    target_include_directories(ui_alarm PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    kestrel_add_ui_test(ui_alarm LABELS alarm)
endif()
