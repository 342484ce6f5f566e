# The plug-in class is compiled in (so that each test can make new ones
# while the fake applications change); the built plug-in file is loaded
# through the server's loader, and its scripts folder is the build's.
target_sources(tst_illustrator PRIVATE
    ${PROJECT_SOURCE_DIR}/plugins/dvIllustrator/illustratorplugin.cpp
    ${PROJECT_SOURCE_DIR}/plugins/dvIllustrator/illustratorplugin.h
    ${PROJECT_SOURCE_DIR}/plugins/dvIllustrator/resources/dvIllustrator.qrc)
target_link_libraries(tst_illustrator PRIVATE AdobeScriptSections)
add_dependencies(tst_illustrator dvIllustrator)
# The compiled-in class's plug-in entry point is named as for a static
# plug-in, apart from the loaded plug-in file's.
target_compile_definitions(tst_illustrator PRIVATE QT_STATICPLUGIN
    TEST_PLUGIN_Illustrator="$<TARGET_FILE:dvIllustrator>"
    ADOBE_RULES="${PROJECT_SOURCE_DIR}/plugins/dvInDesign/tests/data/adobe_rules.py"
    FAKE_OSASCRIPT="${PROJECT_SOURCE_DIR}/core/plugin/tests/data/fake-osascript")
