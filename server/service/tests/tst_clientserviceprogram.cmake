# The test runs the server program of this build.
add_dependencies(tst_clientserviceprogram Lomvard_Service)
target_link_libraries(tst_clientserviceprogram PRIVATE Qt6::Network ZLIB::ZLIB)
target_compile_definitions(tst_clientserviceprogram PRIVATE
    LOMVARD_SERVICE_PROGRAM="$<TARGET_FILE:Lomvard_Service>")
# The WSDL the build ships and the zeep client of the binding's tests.
add_dependencies(tst_clientserviceprogram ServiceWsdl)
target_compile_definitions(tst_clientserviceprogram PRIVATE
    LOMVARD_WSDL_DIR="${LOMVARD_WSDL_DIR}"
    ZEEP_CLIENT="${PROJECT_SOURCE_DIR}/server/bindings/tests/zeepclient.py")
# The zeep test builds a script package for the server's scripted plug-ins.
target_link_libraries(tst_clientserviceprogram PRIVATE Qt6::Gui)
