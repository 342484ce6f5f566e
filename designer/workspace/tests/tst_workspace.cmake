# The workspace talks to the server program of this build.
add_dependencies(tst_workspace Lomvard_Service)
target_compile_definitions(tst_workspace PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
