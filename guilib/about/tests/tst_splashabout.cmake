# The build's revision description, as the programs carry it.
target_sources(tst_splashabout PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/data/splashabouttest.qrc)
