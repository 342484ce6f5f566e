# The picture runs the designer in process against the server program of
# this build, with the demo's flow of scripts/demo-flow.
add_dependencies(tst_designerscreenshot Lomvard_Service)
target_link_libraries(tst_designerscreenshot PRIVATE DesignerScenario)
target_compile_definitions(tst_designerscreenshot PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
