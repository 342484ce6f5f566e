# The zeep client of the binding's tests and the WSDL the build ships: a
# second kind of remote client for the real bodies.
add_dependencies(tst_clientservice ServiceWsdl)
target_compile_definitions(tst_clientservice PRIVATE
    MIRABO_WSDL="${LOMVARD_WSDL_DIR}/mirabo.wsdl"
    ZEEP_CLIENT="${PROJECT_SOURCE_DIR}/server/bindings/tests/zeepclient.py")
# Raw requests of the size-limit test.
target_link_libraries(tst_clientservice PRIVATE Qt6::Network)
