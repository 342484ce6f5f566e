# The plug-in's class is compiled into the test; the module itself is
# loaded once through the plug-in loader.
target_sources(tst_radozi PRIVATE ${DVRADOZI_SOURCES})
target_include_directories(tst_radozi PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/..)
add_dependencies(tst_radozi dvRADOzi)
target_compile_definitions(tst_radozi PRIVATE TEST_PLUGIN_MODULE="$<TARGET_FILE:dvRADOzi>")
