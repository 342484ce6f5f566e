# The test runs the server program of this build (with a lower limit of a
# job's entries into one element), kills it and starts it again, and
# retries through the designer's connection.
add_dependencies(tst_circlingjobprogram Lomvard_Service)
target_compile_definitions(tst_circlingjobprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_circlingjobprogram PRIVATE ServerProgramPeer)
