# The test runs the server program of this build against the POP3 peer of
# the transfer tests.
add_dependencies(tst_mailreceiveprogram Lomvard_Service)
target_compile_definitions(tst_mailreceiveprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml"
    MAIL_PEER_DIR="${PROJECT_SOURCE_DIR}/core/transfer/tests/data")
target_link_libraries(tst_mailreceiveprogram PRIVATE ServerProgramPeer Qt6::Sql)
