# The test runs the designer program of this build.
add_dependencies(tst_designerprogram Lomvard)
target_compile_definitions(tst_designerprogram PRIVATE
    LOMVARD_DESIGNER_PROGRAM="$<TARGET_FILE:Lomvard>"
    LOMVARD_SERVICE_DIR="$<TARGET_FILE_DIR:Lomvard_Service>")
