# The test runs the server program of this build, stops or kills it and
# starts it again.
add_dependencies(tst_deletedflowsprogram Lomvard_Service)
target_compile_definitions(tst_deletedflowsprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_deletedflowsprogram PRIVATE ServerProgramPeer)
