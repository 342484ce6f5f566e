# The starts run the server program of this build, which brings the build's
# plug-ins (configurators of applications this machine does not have): the
# test names no plug-in itself, so that a server built without them fails it.
add_dependencies(tst_designerstarts Lomvard_Service)
get_property(_plugins GLOBAL PROPERTY LOMVARD_PLUGIN_TARGETS)
list(LENGTH _plugins _plugin_count)
target_link_libraries(tst_designerstarts PRIVATE DesignerScenario)
target_compile_definitions(tst_designerstarts PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>"
    LOMVARD_PLUGIN_COUNT=${_plugin_count})
