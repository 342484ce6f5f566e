# The test runs the server program of this build.
add_dependencies(tst_serviceprogram Lomvard_Service)
target_compile_definitions(tst_serviceprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
