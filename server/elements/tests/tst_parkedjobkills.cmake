# The test runs the server program of this build, kills it with SIGKILL and
# retries through the designer's connection.
add_dependencies(tst_parkedjobkills Lomvard_Service)
target_compile_definitions(tst_parkedjobkills PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_parkedjobkills PRIVATE ServerProgramPeer)
set_tests_properties(tst_parkedjobkills PROPERTIES TIMEOUT 1200)
