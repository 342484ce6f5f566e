# The plug-in class is compiled in (so that each test can make new ones
# while the fake applications change); the built plug-in file is loaded
# through the server's loader.
target_sources(tst_distiller PRIVATE
    ${PROJECT_SOURCE_DIR}/plugins/dvDistiller/distillerplugin.cpp
    ${PROJECT_SOURCE_DIR}/plugins/dvDistiller/distillerplugin.h
    ${PROJECT_SOURCE_DIR}/plugins/dvDistiller/resources/dvDistiller.qrc)
target_link_libraries(tst_distiller PRIVATE AdobeScriptSections)
add_dependencies(tst_distiller dvDistiller)
# The compiled-in class's plug-in entry point is named as for a static
# plug-in, apart from the loaded plug-in file's.
target_compile_definitions(tst_distiller PRIVATE QT_STATICPLUGIN
    TEST_PLUGIN_Distiller="$<TARGET_FILE:dvDistiller>"
    FAKE_OSASCRIPT="${PROJECT_SOURCE_DIR}/core/plugin/tests/data/fake-osascript")
