# The configurators run by the server program of this build, with their
# outside applications played by the stand-ins of their own tests.
add_dependencies(tst_configuratorsprogram Lomvard_Service)
target_compile_definitions(tst_configuratorsprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml"
    FAKE_PDFE="${PROJECT_SOURCE_DIR}/plugins/dvPDFEnhancer/tests/data/pdfe"
    FAKE_OSASCRIPT="${PROJECT_SOURCE_DIR}/core/plugin/tests/data/fake-osascript"
    AUTOMATOR_DATA="${PROJECT_SOURCE_DIR}/plugins/dvAutomator/tests/data")
target_link_libraries(tst_configuratorsprogram PRIVATE ServerProgramPeer)
