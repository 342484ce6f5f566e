# The test runs the server program of this build, on a disk of its own for
# a failing flush (a loop device in a private mount namespace: root only).
add_dependencies(tst_durableanswer Lomvard_Service)
target_link_libraries(tst_durableanswer PRIVATE Qt6::Network Qt6::Xml Qt6::Sql)
target_compile_definitions(tst_durableanswer PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
