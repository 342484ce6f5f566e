# The configurators run by the server program of this build, with their
# outside applications played by the stand-ins of their own tests.
add_dependencies(tst_configuratorsprogram Lomvard_Service Pallox8Helper PalloxLibraryAB
    PalloxParserStandIn lomvard-run)
target_compile_definitions(tst_configuratorsprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml"
    FAKE_PDFE="${PROJECT_SOURCE_DIR}/plugins/dvPDFEnhancer/tests/data/pdfe"
    RADOZI_TOOL="${PROJECT_SOURCE_DIR}/plugins/dvRADOzi/tests/data/radozi"
    FAKE_OSASCRIPT="${PROJECT_SOURCE_DIR}/core/plugin/tests/data/fake-osascript"
    AUTOMATOR_DATA="${PROJECT_SOURCE_DIR}/plugins/dvAutomator/tests/data"
    DISTILLER_DATA="${PROJECT_SOURCE_DIR}/plugins/dvDistiller/tests/data"
    PALLOX_DEFAULTS="${PROJECT_SOURCE_DIR}/plugins/dvPalloxServer/xml/xml_PalloxServerDefaults.xml"
    HELPER_BIN_DIR="$<TARGET_FILE_DIR:Pallox8Helper>"
    STANDIN_DIR="${PROJECT_BINARY_DIR}/preflight-helper/tests/standin")
target_link_libraries(tst_configuratorsprogram PRIVATE ServerProgramPeer Qt6::Xml)
# Real minutes pass in it (a retry interval, a time-out): more than the
# usual bound for a program, the more so in the slower sanitizer builds.
lomvard_long_test(tst_configuratorsprogram 900 2400)
