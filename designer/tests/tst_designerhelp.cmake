# The designer in process against the server program of this build, with
# the help documents the build ships beside the designer's program folder.
add_dependencies(tst_designerhelp Lomvard_Service Lomvard DesignerHelp)
target_link_libraries(tst_designerhelp PRIVATE DesignerScenario)
target_compile_definitions(tst_designerhelp PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_DESIGNER_FOLDER="$<TARGET_FILE_DIR:Lomvard>"
    LOMVARD_BUILD_DIR="${PROJECT_BINARY_DIR}"
    LOMVARD_VERSION_TEXT="${PROJECT_VERSION}")
