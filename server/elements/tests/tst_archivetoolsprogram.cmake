# The test runs the server program of this build.
add_dependencies(tst_archivetoolsprogram Lomvard_Service)
target_compile_definitions(tst_archivetoolsprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml")
target_link_libraries(tst_archivetoolsprogram PRIVATE ServerProgramPeer Qt6::Sql)
# A job waiting for room on the small disk is tried again after a minute:
# more than the usual bound for the whole program.
lomvard_long_test(tst_archivetoolsprogram 900 2400)
