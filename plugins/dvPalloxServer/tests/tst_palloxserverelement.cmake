# The element through the server's element adaptor and plug-in loader, with
# the real helper programs and the stand-in preflight library.
target_link_libraries(tst_palloxserverelement PRIVATE ServiceCore)
target_include_directories(tst_palloxserverelement PRIVATE
    ${PROJECT_SOURCE_DIR}/server/engine/tests)
add_dependencies(tst_palloxserverelement dvPalloxServer Pallox8Helper Pallox4Helper
    Pallox3Helper PalloxLibraryAB PalloxParserStandIn CorvanePalloxLibraryStandIn)
target_compile_definitions(tst_palloxserverelement PRIVATE
    PLUGIN_FILE="$<TARGET_FILE:dvPalloxServer>"
    HELPER_BIN_DIR="$<TARGET_FILE_DIR:Pallox8Helper>"
    STANDIN_DIR="${PROJECT_BINARY_DIR}/preflight-helper/tests/standin")
