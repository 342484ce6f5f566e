target_link_libraries(tst_xpath PRIVATE Qt6::Network)
