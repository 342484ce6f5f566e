# The marks are watched in the real designer against the server program of
# this build, with the demo's flow of scripts/demo-flow.
add_dependencies(tst_flowpanemarks Lomvard_Service)
target_link_libraries(tst_flowpanemarks PRIVATE DesignerScenario)
target_compile_definitions(tst_flowpanemarks PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
