# The please-wait dialog against the server program of this build, through
# the delaying proxy of the designer's tests.
add_dependencies(tst_serverwaitcancel Lomvard_Service)
target_compile_definitions(tst_serverwaitcancel PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    DELAY_PROXY_DIR="${PROJECT_SOURCE_DIR}/designer/tests/data")
target_link_libraries(tst_serverwaitcancel PRIVATE ServerProgramPeer)
