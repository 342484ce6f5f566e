# The test runs the server program of this build, with a real FTP server.
add_dependencies(tst_connectionruleprogram Lomvard_Service)
target_compile_definitions(tst_connectionruleprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_connectionruleprogram PRIVATE ServerProgramPeer)
# A job through every pair of the built-in kinds, beside an FTP receive
# that checks once a minute.
set_tests_properties(tst_connectionruleprogram PROPERTIES TIMEOUT 900)
