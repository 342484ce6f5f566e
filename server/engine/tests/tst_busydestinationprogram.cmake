# The test runs the server program of this build with end folders on disks
# of its own (small file systems in a private mount namespace).
add_dependencies(tst_busydestinationprogram Lomvard_Service)
target_compile_definitions(tst_busydestinationprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml")
target_link_libraries(tst_busydestinationprogram PRIVATE ServerProgramPeer Qt6::Sql)
