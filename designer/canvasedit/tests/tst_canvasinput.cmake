# Script packages are built with the server tests' package helper.
target_link_libraries(tst_canvasinput PRIVATE TestSupport)
# The element defaults are read from the source tree.
target_compile_definitions(tst_canvasinput PRIVATE LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
