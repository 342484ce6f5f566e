# The network test listens on 127.0.0.1 for a connection that must not come.
target_link_libraries(tst_xslttransform PRIVATE Qt6::Network)
