# The designer in process against the server program of this build, through
# a delaying proxy of the test's own.
add_dependencies(tst_designerslowlink Lomvard_Service)
target_link_libraries(tst_designerslowlink PRIVATE DesignerScenario)
target_compile_definitions(tst_designerslowlink PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    DELAY_PROXY_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
