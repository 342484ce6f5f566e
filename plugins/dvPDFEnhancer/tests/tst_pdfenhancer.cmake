# The plug-in's class is compiled into the test; the module itself is
# loaded once through the plug-in loader.
target_sources(tst_pdfenhancer PRIVATE ${DVPDFENHANCER_SOURCES})
target_include_directories(tst_pdfenhancer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/..)
add_dependencies(tst_pdfenhancer dvPDFEnhancer)
target_compile_definitions(tst_pdfenhancer PRIVATE TEST_PLUGIN_MODULE="$<TARGET_FILE:dvPDFEnhancer>")
