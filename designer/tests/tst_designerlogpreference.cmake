# The preferences are read from, and saved to, the server program of this
# build, started with and without "-csv".
add_dependencies(tst_designerlogpreference Lomvard_Service)
target_link_libraries(tst_designerlogpreference PRIVATE DesignerScenario)
target_compile_definitions(tst_designerlogpreference PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
