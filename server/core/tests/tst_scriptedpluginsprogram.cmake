# The test runs the server program of this build with script packages in
# its scripted plug-ins folder, and asks it for its element catalogue.
add_dependencies(tst_scriptedpluginsprogram Lomvard_Service)
target_compile_definitions(tst_scriptedpluginsprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_scriptedpluginsprogram PRIVATE ServerProgramPeer Qt6::Sql)
