# The plug-ins' icons are read from their source folders.
target_compile_definitions(tst_elementspane PRIVATE PLUGINS_SOURCE_DIR="${PROJECT_SOURCE_DIR}/plugins")
