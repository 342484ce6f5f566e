# A designer's flow manager against the server program of this build.
add_dependencies(tst_remoterefusal Lomvard_Service)
target_compile_definitions(tst_remoterefusal PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_remoterefusal PRIVATE ServerProgramPeer)
