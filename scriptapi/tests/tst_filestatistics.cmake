# The test writes its TIFF fixtures with libtiff.
target_link_libraries(tst_filestatistics PRIVATE TIFF::TIFF)
