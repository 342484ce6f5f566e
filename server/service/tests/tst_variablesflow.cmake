# The test runs the server program of this build.
add_dependencies(tst_variablesflow Lomvard_Service)
target_compile_definitions(tst_variablesflow PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
