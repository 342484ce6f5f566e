# The test runs the server program of this build against the FTP peer of
# the element tests.
add_dependencies(tst_jobnamessendprogram Lomvard_Service)
target_compile_definitions(tst_jobnamessendprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml")
target_link_libraries(tst_jobnamessendprogram PRIVATE ServerProgramPeer Qt6::Sql)
