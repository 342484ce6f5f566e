# The test runs the server program of this build.
add_dependencies(tst_serviceprogram Lomvard_Service)
target_compile_definitions(tst_serviceprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LOMVARD_BUILD_ROOT="${PROJECT_BINARY_DIR}"
    LOMVARD_WSDL_DIR="${LOMVARD_WSDL_DIR}"
    LOMVARD_MAKE_PROGRAM="${CMAKE_MAKE_PROGRAM}"
    LOMVARD_GENERATOR="${CMAKE_GENERATOR}")
