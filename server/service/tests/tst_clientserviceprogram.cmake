# The test runs the server program of this build.
add_dependencies(tst_clientserviceprogram Lomvard_Service)
target_link_libraries(tst_clientserviceprogram PRIVATE Qt6::Network)
target_compile_definitions(tst_clientserviceprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
