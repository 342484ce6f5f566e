# Two designers' flow managers against the server program of this build.
add_dependencies(tst_flowlifecycle Lomvard_Service)
target_compile_definitions(tst_flowlifecycle PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_flowlifecycle PRIVATE ServerProgramPeer Qt6::Sql)
