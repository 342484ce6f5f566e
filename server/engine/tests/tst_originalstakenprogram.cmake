# The test runs the server program of this build, killed and started again,
# against the FTP and POP3 peers of the transfer tests.
add_dependencies(tst_originalstakenprogram Lomvard_Service)
target_compile_definitions(tst_originalstakenprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml"
    MAIL_PEER_DIR="${PROJECT_SOURCE_DIR}/core/transfer/tests/data")
target_link_libraries(tst_originalstakenprogram PRIVATE ServerProgramPeer Qt6::Sql)
lomvard_long_test(tst_originalstakenprogram 1200 3600)
