# The test runs the server program of this build with the server's two
# stand-in flow-element plug-ins.
add_dependencies(tst_elementspaneserver Lomvard_Service serverstandina serverstandinb)
target_compile_definitions(tst_elementspaneserver PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    TEST_PLUGIN_A="$<TARGET_FILE:serverstandina>"
    TEST_PLUGIN_B="$<TARGET_FILE:serverstandinb>")
target_link_libraries(tst_elementspaneserver PRIVATE ServerProgramPeer)
