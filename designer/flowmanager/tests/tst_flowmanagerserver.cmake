# The test runs the server program of this build.
add_dependencies(tst_flowmanagerserver Lomvard_Service)
target_compile_definitions(tst_flowmanagerserver PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_flowmanagerserver PRIVATE ServerProgramPeer)
# A flow made from the element defaults of the source tree, and a client
# of the client service that routes its checkpoint's job.
target_link_libraries(tst_flowmanagerserver PRIVATE Qt6::Network Qt6::Xml)
target_compile_definitions(tst_flowmanagerserver PRIVATE LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
