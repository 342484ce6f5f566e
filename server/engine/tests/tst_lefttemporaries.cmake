# The test drives the server program of this build, started over what a
# killed run left.
add_dependencies(tst_lefttemporaries Lomvard_Service)
target_link_libraries(tst_lefttemporaries PRIVATE Qt6::Network Qt6::Xml Qt6::Sql)
target_compile_definitions(tst_lefttemporaries PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml")
