# The real designer against the server program of this build.
add_dependencies(tst_flowimportfailure Lomvard_Service)
target_link_libraries(tst_flowimportfailure PRIVATE DesignerScenario)
target_compile_definitions(tst_flowimportfailure PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
# The import goes through Qt's own file dialog (see tests/support/run-isolated).
if(LOMVARD_SANITIZE STREQUAL "thread")
    set_property(TEST tst_flowimportfailure APPEND PROPERTY ENVIRONMENT "LOMVARD_TSAN_FILE_DIALOG=1")
endif()
