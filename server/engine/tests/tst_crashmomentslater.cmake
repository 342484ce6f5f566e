# The test drives the server program of this build, killed and started
# again, and talks to its client service.
add_dependencies(tst_crashmomentslater Lomvard_Service)
target_link_libraries(tst_crashmomentslater PRIVATE Qt6::Network Qt6::Xml Qt6::Sql)
target_compile_definitions(tst_crashmomentslater PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MAIL_PEER_DIR="${PROJECT_SOURCE_DIR}/core/transfer/tests/data"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml")
