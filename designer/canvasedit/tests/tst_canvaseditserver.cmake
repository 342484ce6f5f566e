# The test runs the server program of this build.
add_dependencies(tst_canvaseditserver Lomvard_Service)
target_compile_definitions(tst_canvaseditserver PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_canvaseditserver PRIVATE ServerProgramPeer)
