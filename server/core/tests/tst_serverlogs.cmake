# The test runs the server program of this build in data roots of its own,
# one of them on a small file system of the test's mount namespace.
add_dependencies(tst_serverlogs Lomvard_Service)
target_link_libraries(tst_serverlogs PRIVATE Qt6::Sql)
target_compile_definitions(tst_serverlogs PRIVATE
    LOMVARD_SERVICE="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml")
