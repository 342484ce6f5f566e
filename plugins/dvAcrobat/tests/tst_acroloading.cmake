# Loads the built Acrobat and pdfAutoOptimizer plug-ins through the server's
# plug-in loader.
target_link_libraries(tst_acroloading PRIVATE ServiceCore)
add_dependencies(tst_acroloading dvAcrobat tlPDFAutoOptimizer)
target_compile_definitions(tst_acroloading PRIVATE
    ACROBAT_PLUGIN="$<TARGET_FILE:dvAcrobat>"
    PDFAO_PLUGIN="$<TARGET_FILE:tlPDFAutoOptimizer>"
    FAKE_OSASCRIPT="${PROJECT_SOURCE_DIR}/core/plugin/tests/data/fake-osascript"
    ACROBAT_RULES="${PROJECT_SOURCE_DIR}/plugins/dvAcrobat/tests/data/acrobat_rules.py")
set_tests_properties(tst_acroloading PROPERTIES RESOURCE_LOCK AcrobatProcesses)
