# The plug-in classes are compiled in (so that each test can make new ones
# while the fake applications change); the built plug-in files are loaded
# through the server's loader, and their scripts folder is the build's.
target_sources(tst_indesign PRIVATE
    ${PROJECT_SOURCE_DIR}/plugins/dvInDesign/indesignplugin.cpp
    ${PROJECT_SOURCE_DIR}/plugins/dvInDesign/indesignplugin.h
    ${PROJECT_SOURCE_DIR}/plugins/dvInDesignServer/indesignserverplugin.cpp
    ${PROJECT_SOURCE_DIR}/plugins/dvInDesignServer/indesignserverplugin.h
    ${PROJECT_BINARY_DIR}/plugins/dvInDesign/resources/dvInDesign.qrc
    ${PROJECT_BINARY_DIR}/plugins/dvInDesignServer/resources/dvInDesignServer.qrc)
target_link_libraries(tst_indesign PRIVATE InDesignPluginBase)
add_dependencies(tst_indesign dvInDesign dvInDesignServer)
# Two plug-in classes in one program: their entry points get names of
# their own, as for static plug-ins.
target_compile_definitions(tst_indesign PRIVATE QT_STATICPLUGIN
    ADOBE_RULES="${CMAKE_CURRENT_SOURCE_DIR}/data/adobe_rules.py"
    TEST_PLUGIN_InDesign="$<TARGET_FILE:dvInDesign>"
    TEST_PLUGIN_InDesignServer="$<TARGET_FILE:dvInDesignServer>"
    FAKE_OSASCRIPT="${PROJECT_SOURCE_DIR}/core/plugin/tests/data/fake-osascript")
