# The plug-in's sources are built into the test, so that it can make
# plug-in objects for each fake Acrobat it registers.
target_sources(tst_acroplugin PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/../acrobatplatform.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/../acrobatplugin.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/../dvacrobat.qrc)
target_compile_definitions(tst_acroplugin PRIVATE
    FAKE_OSASCRIPT="${PROJECT_SOURCE_DIR}/core/plugin/tests/data/fake-osascript"
    ACROBAT_RULES="${PROJECT_SOURCE_DIR}/plugins/dvAcrobat/tests/data/acrobat_rules.py"
    PLUGINS_SOURCE_DIR="${PROJECT_SOURCE_DIR}/plugins")
target_link_libraries(tst_acroplugin PRIVATE Qt6::Qml)
# The tests kill processes named like Acrobat: never two such programs at once.
set_tests_properties(tst_acroplugin PROPERTIES RESOURCE_LOCK AcrobatProcesses)
