# scripts/designer, scripts/scripter and scripts/run from the checkout, on
# the programs of this build.
add_dependencies(tst_designerscript Lomvard Lomvard_Service WendroScripter)
target_compile_definitions(tst_designerscript PRIVATE
    LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LOMVARD_DESIGNER_PROGRAM="$<TARGET_FILE:Lomvard>"
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_SCRIPTER_PROGRAM="$<TARGET_FILE:WendroScripter>")
