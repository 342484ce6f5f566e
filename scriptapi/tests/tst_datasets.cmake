# The test reads back embedded XMP with exempi itself.
target_link_libraries(tst_datasets PRIVATE PkgConfig::EXEMPI)
