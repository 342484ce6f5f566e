# The plug-in's sources are built into the test, so that it can make
# plug-in objects for each fake Acrobat it registers.
target_sources(tst_pdfautooptimizer PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/../../dvAcrobat/acrobatplatform.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/../acrobathelpermac.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/../pdfautooptimizerplugin.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/../tlpdfautooptimizer.qrc)
target_compile_definitions(tst_pdfautooptimizer PRIVATE
    FAKE_OSASCRIPT="${PROJECT_SOURCE_DIR}/core/plugin/tests/data/fake-osascript"
    ACROBAT_RULES="${PROJECT_SOURCE_DIR}/plugins/dvAcrobat/tests/data/acrobat_rules.py")
# The tests kill processes named like Acrobat: never two such programs at once.
set_tests_properties(tst_pdfautooptimizer PROPERTIES RESOURCE_LOCK AcrobatProcesses)
