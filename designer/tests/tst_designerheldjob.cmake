# The held job runs through the demo's flow of scripts/demo-flow on the
# server program of this build.
add_dependencies(tst_designerheldjob Lomvard_Service)
target_link_libraries(tst_designerheldjob PRIVATE DesignerScenario)
target_compile_definitions(tst_designerheldjob PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
