# Every configurator plug-in of this build, loaded through the plug-in
# loader in an installation set up as the README and docs/configurators.md
# say.
get_property(_plugins GLOBAL PROPERTY LOMVARD_PLUGIN_TARGETS)
add_dependencies(tst_applicationlookup ${_plugins})
target_compile_definitions(tst_applicationlookup PRIVATE
    PLUGINS_BUILD="${PROJECT_BINARY_DIR}/plugins"
    RADOZI_TOOL="${PROJECT_SOURCE_DIR}/plugins/dvRADOzi/tests/data/radozi"
    FAKE_PDFE="${PROJECT_SOURCE_DIR}/plugins/dvPDFEnhancer/tests/data/pdfe")
target_include_directories(tst_applicationlookup PRIVATE ${PROJECT_SOURCE_DIR})
