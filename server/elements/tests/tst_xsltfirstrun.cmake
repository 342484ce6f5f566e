# The parent serves 127.0.0.1 for the connections that must not come.
target_link_libraries(tst_xsltfirstrun PRIVATE Qt6::Network)
