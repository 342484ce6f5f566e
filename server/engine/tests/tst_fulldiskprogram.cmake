# The test runs the server program of this build on disks of its own (small
# file systems in a private mount namespace).
add_dependencies(tst_fulldiskprogram Lomvard_Service)
target_compile_definitions(tst_fulldiskprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml")
target_link_libraries(tst_fulldiskprogram PRIVATE ServerProgramPeer Qt6::Sql)
# Each case waits for the server's retry of a full disk, a minute at the
# least: more than the usual bound for the whole program, and for Qt Test's
# watchdog of a function.
lomvard_long_test(tst_fulldiskprogram 900 2400)
