# The test runs the server program of this build on flows written by hand,
# as the designer makes them, imported from a package and from the sample
# packages of this build.
add_dependencies(tst_waitingjobsrestart Lomvard_Service SampleFlows)
target_link_libraries(tst_waitingjobsrestart PRIVATE Qt6::Sql)
target_compile_definitions(tst_waitingjobsrestart PRIVATE
    LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LOMVARD_SERVICE="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_SAMPLE_FLOWS="${PROJECT_BINARY_DIR}/samples/flows"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml")
