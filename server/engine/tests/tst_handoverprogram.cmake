# The test drives the server program of this build, stopped, killed and
# started again.
add_dependencies(tst_handoverprogram Lomvard_Service)
target_link_libraries(tst_handoverprogram PRIVATE Qt6::Network Qt6::Xml Qt6::Sql)
target_compile_definitions(tst_handoverprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml")
# A start, a drain and a kill for each row of its tables, and 30 kills for
# each row of the table with the next folder on a disk of its own, and a
# metadata pickup killed at each moment of its hand-over.
lomvard_long_test(tst_handoverprogram 3600 9000)
