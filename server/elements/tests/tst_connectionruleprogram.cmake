# The test runs the server program of this build, with a real FTP server.
add_dependencies(tst_connectionruleprogram Lomvard_Service)
target_compile_definitions(tst_connectionruleprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_connectionruleprogram PRIVATE ServerProgramPeer)
