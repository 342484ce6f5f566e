# The test runs the designer and the server program of this build.
add_dependencies(tst_designerprogram Lomvard Lomvard_Service)
target_compile_definitions(tst_designerprogram PRIVATE
    LOMVARD_DESIGNER_PROGRAM="$<TARGET_FILE:Lomvard>"
    LOMVARD_SERVICE_DIR="$<TARGET_FILE_DIR:Lomvard_Service>")
