# lomvard_plugin_scripts(<plug-in target> <folder or file>...): copies the
# plug-in's JavaScript files (the "*.js" of each folder, and each file
# named) into the "scripts" folder beside the plug-in library, where the
# configurator reads them (<plugins>/<target>/scripts).
function(lomvard_plugin_scripts target)
    set(_scripts)
    foreach(_source ${ARGN})
        if(IS_DIRECTORY ${_source})
            file(GLOB _found CONFIGURE_DEPENDS ${_source}/*.js)
            list(APPEND _scripts ${_found})
        else()
            list(APPEND _scripts ${_source})
        endif()
    endforeach()
    set(_out_dir ${PROJECT_BINARY_DIR}/plugins/${target}/scripts)
    set(_outputs)
    foreach(_script ${_scripts})
        get_filename_component(_name ${_script} NAME)
        add_custom_command(OUTPUT ${_out_dir}/${_name}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${_out_dir}
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_script} ${_out_dir}/${_name}
            DEPENDS ${_script}
            VERBATIM)
        list(APPEND _outputs ${_out_dir}/${_name})
    endforeach()
    add_custom_target(${target}_scripts DEPENDS ${_outputs})
    add_dependencies(${target} ${target}_scripts)
endfunction()

# lomvard_static_plugin_part(<target> <sources...>): a static library linked
# into plug-in modules (position-independent, hidden symbols).
function(lomvard_static_plugin_part target)
    add_library(${target} STATIC ${ARGN})
    lomvard_warnings(${target})
    target_link_libraries(${target} PUBLIC Karnel)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# lomvard_indesign_resources(<plug-in target> <type> <name> <full name> <icon>):
# the resources of one InDesign plug-in under ":/plugins/<type>/", made
# from the shared templates.
function(lomvard_indesign_resources target type name full icon)
    set(ID_TYPE ${type})
    set(ID_NAME ${name})
    set(ID_FULL ${full})
    set(ID_ICON ${icon})
    set(_templates ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/resources)
    set(_dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
    foreach(_file Defaults.xml Injected.xml Description.xml)
        configure_file(${_templates}/${_file}.in ${_dir}/${_file} @ONLY)
    endforeach()
    configure_file(${_templates}/indesign.qrc.in ${_dir}/${target}.qrc @ONLY)
    target_sources(${target} PRIVATE ${_dir}/${target}.qrc)
endfunction()
