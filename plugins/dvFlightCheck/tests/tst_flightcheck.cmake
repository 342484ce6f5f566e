# The plug-in's classes are compiled into the test; the module itself is
# loaded once through the plug-in loader.
target_sources(tst_flightcheck PRIVATE ${DVFLIGHTCHECK_SOURCES})
target_include_directories(tst_flightcheck PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/..)
add_dependencies(tst_flightcheck dvFlightCheck)
target_compile_definitions(tst_flightcheck PRIVATE
    TEST_PLUGIN_MODULE="$<TARGET_FILE:dvFlightCheck>"
    TEST_FAKE_OSASCRIPT="${PROJECT_SOURCE_DIR}/core/plugin/tests/data/fake-osascript")
