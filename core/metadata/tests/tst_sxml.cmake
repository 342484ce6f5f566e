# The test reads the documents' change numbers, kept by the library in libxml2's structures.
target_link_libraries(tst_sxml PRIVATE LibXml2::LibXml2)
