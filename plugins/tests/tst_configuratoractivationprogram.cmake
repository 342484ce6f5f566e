# Every configurator kind of this build, loaded by the server program.
add_dependencies(tst_configuratoractivationprogram Lomvard_Service)
target_compile_definitions(tst_configuratoractivationprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml"
    PLUGINS_SOURCE="${PROJECT_SOURCE_DIR}/plugins"
    PLUGINS_BUILD="${PROJECT_BINARY_DIR}/plugins"
    FAKE_OSASCRIPT="${PROJECT_SOURCE_DIR}/core/plugin/tests/data/fake-osascript"
    AUTOMATOR_DATA="${PROJECT_SOURCE_DIR}/plugins/dvAutomator/tests/data")
target_link_libraries(tst_configuratoractivationprogram PRIVATE ServerProgramPeer Qt6::Xml)
