# The designer in process starting against the server program of this
# build through a delaying proxy of the test's own.
add_dependencies(tst_designerslowstart Lomvard_Service)
target_link_libraries(tst_designerslowstart PRIVATE DesignerScenario)
target_compile_definitions(tst_designerslowstart PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    DELAY_PROXY_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
