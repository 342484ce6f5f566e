# The test runs the server program of this build on flows of its own.
add_dependencies(tst_jobnamesprogram Lomvard_Service)
target_compile_definitions(tst_jobnamesprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml")
target_link_libraries(tst_jobnamesprogram PRIVATE ServerProgramPeer)
