# One Qt Test program per tst_*.cpp in a tests folder. A file tst_NAME.cmake
# beside the source is included after the target exists, for extra sources,
# libraries or generated data of that one test.
function(lomvard_add_test_folder)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    foreach(_src ${_tests})
        get_filename_component(_name ${_src} NAME_WE)
        add_executable(${_name} ${_src})
        lomvard_warnings(${_name})
        target_link_libraries(${_name} PRIVATE ${ARG_LIBS} TestSupport Qt6::Test)
        target_compile_definitions(${_name} PRIVATE
            TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
            TEST_BUILD_DIR="${CMAKE_CURRENT_BINARY_DIR}")
        set_target_properties(${_name} PROPERTIES
            RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
        add_test(NAME ${_name} COMMAND ${_name})
        set_tests_properties(${_name} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
            TIMEOUT 300)
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_name}.cmake)
            include(${CMAKE_CURRENT_SOURCE_DIR}/${_name}.cmake)
        endif()
    endforeach()
endfunction()
