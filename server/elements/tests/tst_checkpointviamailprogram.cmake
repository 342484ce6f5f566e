# The test runs the server program of this build against the SMTP and POP3
# peers of the transfer tests.
add_dependencies(tst_checkpointviamailprogram Lomvard_Service)
target_compile_definitions(tst_checkpointviamailprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml"
    MAIL_PEER_DIR="${PROJECT_SOURCE_DIR}/core/transfer/tests/data")
target_link_libraries(tst_checkpointviamailprogram PRIVATE ServerProgramPeer Qt6::Sql)
# One case waits for the mail server to come back and the retry of mail
# transfers: a few minutes, more than Qt Test's watchdog of a function.
lomvard_long_test(tst_checkpointviamailprogram 900 1800)
