# The test runs the server program of this build and retries through the
# designer's connection.
add_dependencies(tst_failedjobsprogram Lomvard_Service)
target_compile_definitions(tst_failedjobsprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_failedjobsprogram PRIVATE ServerProgramPeer)
