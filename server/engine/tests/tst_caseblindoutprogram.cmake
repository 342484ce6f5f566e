# The test runs the server program of this build on a flow of its own.
add_dependencies(tst_caseblindoutprogram Lomvard_Service)
target_compile_definitions(tst_caseblindoutprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml")
target_link_libraries(tst_caseblindoutprogram PRIVATE ServerProgramPeer)
