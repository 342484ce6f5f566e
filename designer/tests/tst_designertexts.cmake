# The designer in process against the server program of this build, with
# the demo's flow of scripts/demo-flow.
add_dependencies(tst_designertexts Lomvard_Service)
target_link_libraries(tst_designertexts PRIVATE DesignerScenario)
target_compile_definitions(tst_designertexts PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
