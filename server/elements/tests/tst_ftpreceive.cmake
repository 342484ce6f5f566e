# A closed port for the unreachable server comes from a listener of its own.
target_link_libraries(tst_ftpreceive PRIVATE Qt6::Network)
