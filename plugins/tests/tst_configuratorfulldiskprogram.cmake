# The server program of this build on a small disk of the test's own (tmpfs
# in a private mount namespace), retried through the designer's connection.
add_dependencies(tst_configuratorfulldiskprogram Lomvard_Service lomvard-run)
target_compile_definitions(tst_configuratorfulldiskprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml"
    FAKE_PDFE="${PROJECT_SOURCE_DIR}/plugins/dvPDFEnhancer/tests/data/pdfe")
target_link_libraries(tst_configuratorfulldiskprogram PRIVATE ServerProgramPeer)
