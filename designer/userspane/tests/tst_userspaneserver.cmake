# The test edits the users database of the server program of this build
# and asks its client service about the result.
add_dependencies(tst_userspaneserver Lomvard_Service)
target_compile_definitions(tst_userspaneserver PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_userspaneserver PRIVATE ServerProgramPeer MiraboServiceBinding)
