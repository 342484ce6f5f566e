# The configurators' defaults as their plug-ins declare them.
target_compile_definitions(tst_flowvalidator PRIVATE
    PLUGINS_SOURCE="${PROJECT_SOURCE_DIR}/plugins" PLUGINS_BUILD="${PROJECT_BINARY_DIR}/plugins")
target_link_libraries(tst_flowvalidator PRIVATE Qt6::Xml)
