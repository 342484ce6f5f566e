# The test runs the server program of this build.
add_dependencies(tst_variablesserver Lomvard_Service)
target_compile_definitions(tst_variablesserver PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_variablesserver PRIVATE ServerProgramPeer)
