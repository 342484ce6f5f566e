# The plug-in's class is compiled into the test; the module itself (and its
# templates beside it) are built first and loaded once through the loader.
target_sources(tst_automator PRIVATE ${DVAUTOMATOR_SOURCES})
target_include_directories(tst_automator PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/..)
add_dependencies(tst_automator dvAutomator)
target_compile_definitions(tst_automator PRIVATE
    TEST_PLUGIN_MODULE="$<TARGET_FILE:dvAutomator>"
    TEST_FAKE_OSASCRIPT="${PROJECT_SOURCE_DIR}/core/plugin/tests/data/fake-osascript")
