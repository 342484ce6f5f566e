# The end-to-end case installs and starts a copy of this build's server
# program.
add_dependencies(tst_applicationcontroller Lomvard_Service)
target_compile_definitions(tst_applicationcontroller PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_applicationcontroller PRIVATE Qt6::Network)
