# A stand-in flow-element plug-in module with its declaration under
# ":/plugins/TellanStandIn/"; the test loads it through QPluginLoader.
add_library(tellanstandin MODULE
    ${CMAKE_CURRENT_SOURCE_DIR}/tellanstandin/tellanstandin.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tellanstandin/tellanstandin.qrc)
lomvard_warnings(tellanstandin)
target_link_libraries(tellanstandin PRIVATE Vespid)
set_target_properties(tellanstandin PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test-plugins/TellanStandIn)
add_dependencies(tst_flowelementplugin tellanstandin)
target_compile_definitions(tst_flowelementplugin PRIVATE
    TEST_PLUGIN_TELLAN="$<TARGET_FILE:tellanstandin>")
