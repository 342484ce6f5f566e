add_dependencies(tst_palloxhelper Pallox8Helper Pallox4Helper Pallox3Helper
    PalloxLibraryAB PalloxParserStandIn CorvanePalloxLibraryStandIn)
target_compile_definitions(tst_palloxhelper PRIVATE
    HELPER_BIN_DIR="$<TARGET_FILE_DIR:Pallox8Helper>"
    STANDIN_DIR="${CMAKE_CURRENT_BINARY_DIR}/standin")
