# The test runs the demo (scripts/run from the checkout) with the server
# program of this build.
add_dependencies(tst_demoleftinplace Lomvard_Service)
target_compile_definitions(tst_demoleftinplace PRIVATE LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
