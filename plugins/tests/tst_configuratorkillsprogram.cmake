# The server program of this build killed with SIGKILL at the moments of a
# configurator's run and started again (the hand-over's kill points exist in
# a build with the tests), the outside applications played by the suite's
# stand-ins of every kind.
add_dependencies(tst_configuratorkillsprogram Lomvard_Service Pallox8Helper PalloxLibraryAB
    PalloxParserStandIn lomvard-run dvAcrobat tlPDFAutoOptimizer dvInDesign dvPhotoshop)
target_link_libraries(tst_configuratorkillsprogram PRIVATE Qt6::Network Qt6::Xml Qt6::Sql)
target_compile_definitions(tst_configuratorkillsprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml"
    FAKE_PDFE="${PROJECT_SOURCE_DIR}/plugins/dvPDFEnhancer/tests/data/pdfe"
    RADOZI_TOOL="${PROJECT_SOURCE_DIR}/plugins/dvRADOzi/tests/data/radozi"
    FAKE_OSASCRIPT="${PROJECT_SOURCE_DIR}/core/plugin/tests/data/fake-osascript"
    AUTOMATOR_DATA="${PROJECT_SOURCE_DIR}/plugins/dvAutomator/tests/data"
    DISTILLER_DATA="${PROJECT_SOURCE_DIR}/plugins/dvDistiller/tests/data"
    ACROBAT_DATA="${PROJECT_SOURCE_DIR}/plugins/dvAcrobat/tests/data"
    INDESIGN_DATA="${PROJECT_SOURCE_DIR}/plugins/dvInDesign/tests/data"
    INDESIGN_DEFAULTS="${PROJECT_BINARY_DIR}/plugins/dvInDesign/resources/Defaults.xml"
    PALLOX_DEFAULTS="${PROJECT_SOURCE_DIR}/plugins/dvPalloxServer/xml/xml_PalloxServerDefaults.xml"
    HELPER_BIN_DIR="$<TARGET_FILE_DIR:Pallox8Helper>"
    STANDIN_DIR="${PROJECT_BINARY_DIR}/preflight-helper/tests/standin")
lomvard_long_test(tst_configuratorkillsprogram 900 2700)
# Its Acrobat elements kill processes named like Acrobat when a job is
# given up: never beside the tests that run such processes.
set_tests_properties(tst_configuratorkillsprogram PROPERTIES RESOURCE_LOCK AcrobatProcesses)
