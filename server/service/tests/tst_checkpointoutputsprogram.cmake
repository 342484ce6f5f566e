# The test runs the server program of this build and builds its flow from
# the element defaults of the source tree.
add_dependencies(tst_checkpointoutputsprogram Lomvard_Service)
target_link_libraries(tst_checkpointoutputsprogram PRIVATE Qt6::Network Qt6::Xml)
target_compile_definitions(tst_checkpointoutputsprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
