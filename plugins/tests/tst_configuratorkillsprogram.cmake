# The server program of this build killed with SIGKILL at the moments of a
# configurator's run and started again (the hand-over's kill points exist in
# a build with the tests).
add_dependencies(tst_configuratorkillsprogram Lomvard_Service lomvard-run)
target_link_libraries(tst_configuratorkillsprogram PRIVATE Qt6::Network Qt6::Xml Qt6::Sql)
target_compile_definitions(tst_configuratorkillsprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml"
    FAKE_PDFE="${PROJECT_SOURCE_DIR}/plugins/dvPDFEnhancer/tests/data/pdfe"
    RADOZI_TOOL="${PROJECT_SOURCE_DIR}/plugins/dvRADOzi/tests/data/radozi")
lomvard_long_test(tst_configuratorkillsprogram 900 2700)
