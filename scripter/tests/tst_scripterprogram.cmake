# The test runs two processes of the program of this build.
add_dependencies(tst_scripterprogram WendroScripter)
target_link_libraries(tst_scripterprogram PRIVATE Qt6::Sql)
target_compile_definitions(tst_scripterprogram PRIVATE
    LOMVARD_SCRIPTER_PROGRAM="$<TARGET_FILE:WendroScripter>")
