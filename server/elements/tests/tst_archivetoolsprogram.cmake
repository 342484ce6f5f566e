# The test runs the server program of this build.
add_dependencies(tst_archivetoolsprogram Lomvard_Service)
target_compile_definitions(tst_archivetoolsprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_archivetoolsprogram PRIVATE ServerProgramPeer Qt6::Sql)
