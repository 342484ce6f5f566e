# The test writes its TIFF and PDF fixtures with libtiff and QPDF.
target_link_libraries(tst_imagedata PRIVATE TIFF::TIFF PkgConfig::QPDF)
target_compile_definitions(tst_imagedata PRIVATE POINTERHOLDER_TRANSITION=4)
