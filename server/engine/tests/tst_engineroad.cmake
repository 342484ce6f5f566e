# The road test drives the server program itself, with preferences made
# from the shipped defaults.
target_compile_definitions(tst_engineroad PRIVATE
    LOMVARD_SERVICE="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml")
target_link_libraries(tst_engineroad PRIVATE Qt6::Sql)
add_dependencies(tst_engineroad Lomvard_Service)
