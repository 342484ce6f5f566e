# The test reads the archives it writes with minizip itself, to check entry
# names, extra fields, methods and attributes byte for byte.
target_link_libraries(tst_ziphelper PRIVATE PkgConfig::MINIZIP ZLIB::ZLIB Qt6::Core5Compat)
