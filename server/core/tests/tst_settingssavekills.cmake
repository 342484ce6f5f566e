# The test runs the server program of this build, kills it with SIGKILL
# while it saves its preferences, and talks to it through the designer's
# connection.
add_dependencies(tst_settingssavekills Lomvard_Service)
target_compile_definitions(tst_settingssavekills PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_settingssavekills PRIVATE ServerProgramPeer)
set_tests_properties(tst_settingssavekills PROPERTIES TIMEOUT 900)
