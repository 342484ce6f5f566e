target_link_libraries(tst_clientlistener PRIVATE Qt6::Network)
