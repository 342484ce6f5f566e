# The scenarios run the server program of this build and import the sample
# flows it ships.
add_dependencies(tst_designerscenario Lomvard_Service SampleFlows)
target_link_libraries(tst_designerscenario PRIVATE DesignerScenario)
target_compile_definitions(tst_designerscenario PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    FTP_PEER_DIR="${PROJECT_SOURCE_DIR}/server/elements/tests/data"
    POP3_PEER_DIR="${PROJECT_SOURCE_DIR}/core/transfer/tests/data")
# The README's client is run as it stands in the source tree.
target_compile_definitions(tst_designerscenario PRIVATE LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
