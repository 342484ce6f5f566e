# Script packages are built with the server tests' package helper.
target_link_libraries(tst_canvasedit PRIVATE TestSupport)
