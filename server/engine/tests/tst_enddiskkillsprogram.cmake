# The test runs the server program of this build with its end folders on a
# disk of their own (a small file system in a private mount namespace) and
# kills it with SIGKILL while it copies jobs there and the moment jobs
# arrive there (90 kills in all: minutes).
add_dependencies(tst_enddiskkillsprogram Lomvard_Service)
target_compile_definitions(tst_enddiskkillsprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PREFERENCES="${PROJECT_SOURCE_DIR}/server/resources/xml/xml_UserPreferences_Lomvard.xml")
target_link_libraries(tst_enddiskkillsprogram PRIVATE ServerProgramPeer Qt6::Sql)
lomvard_long_test(tst_enddiskkillsprogram 2400 6000)
