# The workspace talks to the server program of this build.
add_dependencies(tst_workspacescaletofit Lomvard_Service)
target_compile_definitions(tst_workspacescaletofit PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
