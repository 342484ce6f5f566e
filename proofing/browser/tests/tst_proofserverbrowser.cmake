add_dependencies(tst_proofserverbrowser ProofServerBrowser)
target_compile_definitions(tst_proofserverbrowser PRIVATE
    PROOFSERVERBROWSER_PATH="$<TARGET_FILE:ProofServerBrowser>")
