# The test submits a flow to the server program of this build.
add_dependencies(tst_flowcheckserver Lomvard_Service)
target_compile_definitions(tst_flowcheckserver PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_flowcheckserver PRIVATE ServerProgramPeer)
