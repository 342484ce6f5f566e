# The test runs the server program of this build, with a lower limit of a
# job's entries into one element.
add_dependencies(tst_filespaneloopedjob Lomvard_Service)
target_compile_definitions(tst_filespaneloopedjob PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_filespaneloopedjob PRIVATE ServerProgramPeer)
