target_link_libraries(tst_designerservice PRIVATE Qt6::Network)
