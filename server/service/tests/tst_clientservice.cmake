# The zeep client of the binding's tests and the WSDL soapcpp2 writes for the
# declaration: a second kind of remote client for the real bodies.
add_dependencies(tst_clientservice tst_clientbinding_wsdl)
target_compile_definitions(tst_clientservice PRIVATE
    MIRABO_WSDL="${PROJECT_BINARY_DIR}/server/bindings/tests/mirabo-wsdl/mirabo.wsdl"
    ZEEP_CLIENT="${PROJECT_SOURCE_DIR}/server/bindings/tests/zeepclient.py")
