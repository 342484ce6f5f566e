# The test's own plug-in resources, under ":/plugins/<name>/".
target_sources(tst_plugindescription PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/data/description/description.qrc)
