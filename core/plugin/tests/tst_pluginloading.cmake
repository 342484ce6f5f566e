# Two stand-in configurator plug-ins built from one source under the names
# StandInA and StandInB, each a Qt plug-in module with its resources under
# ":/plugins/<name>/". The test loads both through QPluginLoader.
foreach(_standin StandInA StandInB)
    set(STANDIN_NAME ${_standin})
    set(STANDIN_ICON ${CMAKE_CURRENT_SOURCE_DIR}/standin/Color.png)
    set(_dir ${CMAKE_CURRENT_BINARY_DIR}/standin/${_standin})
    foreach(_file Defaults.xml Injected.xml Description.xml)
        configure_file(${CMAKE_CURRENT_SOURCE_DIR}/standin/${_file}.in ${_dir}/${_file} @ONLY)
    endforeach()
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/standin/standin.qrc.in
                   ${_dir}/standin${_standin}.qrc @ONLY)
    string(TOLOWER ${_standin} _target)
    add_library(${_target} MODULE
        ${CMAKE_CURRENT_SOURCE_DIR}/standin/standinplugin.h
        ${CMAKE_CURRENT_SOURCE_DIR}/standin/standinplugin.cpp
        ${_dir}/standin${_standin}.qrc)
    lomvard_warnings(${_target})
    target_compile_definitions(${_target} PRIVATE STANDIN_NAME="${_standin}")
    target_link_libraries(${_target} PRIVATE Karnel)
    set_target_properties(${_target} PROPERTIES
        PREFIX ""
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test-plugins/${_standin})
    add_dependencies(tst_pluginloading ${_target})
    target_compile_definitions(tst_pluginloading PRIVATE
        TEST_PLUGIN_${_standin}="$<TARGET_FILE:${_target}>")
endforeach()
