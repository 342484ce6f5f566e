# The test runs the server program of this build against the SMTP peer of
# the transfer tests and the FTP peer of the element tests.
add_dependencies(tst_transferprogram Lomvard_Service)
target_compile_definitions(tst_transferprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml"
    MAIL_PEER_DIR="${PROJECT_SOURCE_DIR}/core/transfer/tests/data")
target_link_libraries(tst_transferprogram PRIVATE ServerProgramPeer Qt6::Sql)
# Real minutes pass in it (a retry interval, a time-out): more than the
# usual bound for a program, the more so in the slower sanitizer builds.
lomvard_long_test(tst_transferprogram 900 2400)
