# The test runs the server program of this build.
add_dependencies(tst_locationpathserver Lomvard_Service)
target_compile_definitions(tst_locationpathserver PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
target_link_libraries(tst_locationpathserver PRIVATE ServerProgramPeer)

# The fixtures it shares with the tests in guilib/datasets/tests/.
target_compile_definitions(tst_locationpathserver PRIVATE
    SHARED_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/guilib/datasets/tests/data")
