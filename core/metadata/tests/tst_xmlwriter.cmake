# The test compares the documents' text with libxml2's own formatted dump.
target_link_libraries(tst_xmlwriter PRIVATE LibXml2::LibXml2)
