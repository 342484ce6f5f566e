# Stand-in plug-ins of the script API's element interface with none, one and
# three implementations, each in a sub-folder of a plug-ins folder of its
# own; the test loads them through the server's plug-in loader.
set(_tellan_out ${PROJECT_BINARY_DIR}/test-plugins/adaptor)
foreach(_count 0 1 3)
    set(_target adaptortellan${_count})
    add_library(${_target} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tellancounted/tellancounted.cpp)
    lomvard_warnings(${_target})
    target_link_libraries(${_target} PRIVATE Vespid)
    target_compile_definitions(${_target} PRIVATE
        TELLAN_COUNT=${_count} TELLAN_NAME="Tester~Counted ${_count}")
    set_target_properties(${_target} PROPERTIES
        PREFIX ""
        AUTOMOC ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        LIBRARY_OUTPUT_DIRECTORY ${_tellan_out}/Counted${_count})
    add_dependencies(tst_multiadaptor ${_target})
endforeach()
target_compile_definitions(tst_multiadaptor PRIVATE TEST_TELLAN_PLUGINS="${_tellan_out}")
