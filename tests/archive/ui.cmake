# The archive's window (Qt Test, offscreen) against two in-process simulated
# blocks. Included from this folder's CMakeLists.txt, so no return().
if(TARGET kestrel_archive_ui AND TARGET kestrel_sim AND TARGET Qt6::Test)
    add_executable(ui_archive ${CMAKE_CURRENT_SOURCE_DIR}/tst_archive_form.cpp)
    set_target_properties(ui_archive PROPERTIES AUTOMOC ON)
    target_link_libraries(ui_archive PRIVATE kestrel_archive_ui kestrel_monitor_ui kestrel_sim Qt6::Test Qt6::Widgets)
    target_include_directories(ui_archive PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    kestrel_add_ui_test(ui_archive LABELS archive)
endif()
