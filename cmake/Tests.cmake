# One Qt Test program per tst_*.cpp in a tests folder. A file tst_NAME.cmake
# beside the source is included after the target exists, for extra sources,
# libraries or generated data of that one test.
function(lomvard_add_test_folder)
    # PAINTING: the programs paint widgets (or run a program that does)
    # without linking GuiTestSupport.
    cmake_parse_arguments(ARG "PAINTING" "" "LIBS" ${ARGN})
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    # Sanitizer builds run several times slower; a hang still ends the test.
    if(LOMVARD_SANITIZE)
        set(_timeout 1200)
        set(_function_timeout 900000)
    else()
        set(_timeout 300)
        set(_function_timeout 300000)
    endif()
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
        # Each program gets a data root, XDG folders and TMPDIR of its own.
        add_test(NAME ${_name}
            COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run-isolated
                    ${PROJECT_BINARY_DIR}/test-roots/${_name} $<TARGET_FILE:${_name}>)
        set_tests_properties(${_name} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=${_function_timeout}"
            TIMEOUT ${_timeout})
        # Qt's raster engine scales and converts images on pooled threads of
        # its own and hands the work over under locks inside uninstrumented
        # Qt: in programs that paint widgets ThreadSanitizer checks only the
        # memory accesses of our (instrumented) code, not the libc calls made
        # from inside Qt's libraries (see tests/support/run-isolated).
        if(LOMVARD_SANITIZE STREQUAL "thread" AND (ARG_PAINTING OR "GuiTestSupport" IN_LIST ARG_LIBS))
            set_property(TEST ${_name} APPEND PROPERTY ENVIRONMENT "LOMVARD_TSAN_PAINTING=1")
        endif()
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_name}.cmake)
            include(${CMAKE_CURRENT_SOURCE_DIR}/${_name}.cmake)
        endif()
    endforeach()
endfunction()

# For a program that runs script engines on several threads at once. Qt's
# script engine registers types and takes Qt's own locks inside its
# uninstrumented libraries, which call those locks directly (the Qt shim
# sees only calls from outside): two engines starting side by side read as
# races inside Qt (its type registry's memcmp and realloc, a wait on a lock
# another thread set up), as two plain QJSEngine threads show without any
# of our code. There ThreadSanitizer checks the memory accesses of our
# (instrumented) code, not the libc calls made from inside Qt's libraries
# (see tests/support/run-isolated). Called from the program's tst_NAME.cmake.
function(lomvard_tsan_script_threads name)
    if(LOMVARD_SANITIZE STREQUAL "thread")
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "LOMVARD_TSAN_SCRIPT_THREADS=1")
    endif()
endfunction()

# For a program in which real minutes pass (a retry interval, a time-out):
# `plain` seconds for it and for each of its functions, `sanitized` seconds
# in the slower sanitizer builds. Called from the program's tst_NAME.cmake.
function(lomvard_long_test name plain sanitized)
    if(LOMVARD_SANITIZE)
        set(_seconds ${sanitized})
    else()
        set(_seconds ${plain})
    endif()
    math(EXPR _ms "${_seconds} * 1000")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${_seconds})
    # After the folder's own bound for a function, so that this one holds.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=${_ms}")
endfunction()

# Compiles the translation sources (".ts") below `ts_root` with lrelease into
# ".qm" files under the build folder of the test `target`, keeping their
# folder layout; the test finds them through TEST_PACKS_DIR.
function(lomvard_test_translations target ts_root)
    set(_qm_root ${CMAKE_CURRENT_BINARY_DIR}/${target}_packs)
    file(GLOB_RECURSE _ts_files RELATIVE ${ts_root} CONFIGURE_DEPENDS ${ts_root}/*.ts)
    set(_qm_files)
    foreach(_ts ${_ts_files})
        string(REGEX REPLACE "\\.ts$" ".qm" _qm ${_ts})
        get_filename_component(_qm_dir ${_qm_root}/${_qm} DIRECTORY)
        add_custom_command(OUTPUT ${_qm_root}/${_qm}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${_qm_dir}
            COMMAND Qt6::lrelease -silent ${ts_root}/${_ts} -qm ${_qm_root}/${_qm}
            DEPENDS ${ts_root}/${_ts} Qt6::lrelease
            VERBATIM)
        list(APPEND _qm_files ${_qm_root}/${_qm})
    endforeach()
    add_custom_target(${target}_packs DEPENDS ${_qm_files})
    add_dependencies(${target} ${target}_packs)
    target_compile_definitions(${target} PRIVATE TEST_PACKS_DIR="${_qm_root}")
endfunction()
