# The demo's flow is written by the script of the source tree.
target_compile_definitions(tst_importcheck PRIVATE LOMVARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
