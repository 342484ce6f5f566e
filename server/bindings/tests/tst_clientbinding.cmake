# The client binding with small stand-in bodies (never the server core's):
# the dispatcher and skeletons, the bodies, and the WSDL that soapcpp2 writes
# for the declaration, which the zeep client of the test loads.
get_property(_mirabo_skeletons GLOBAL PROPERTY mirabo_SKELETONS)
target_sources(tst_clientbinding PRIVATE ${_mirabo_skeletons}
    ${CMAKE_CURRENT_LIST_DIR}/testbodies.cpp ${CMAKE_CURRENT_LIST_DIR}/testbodies.h)
target_link_libraries(tst_clientbinding PRIVATE Qt6::Network)

set(_mirabo_wsdl_dir ${CMAKE_CURRENT_BINARY_DIR}/mirabo-wsdl)
file(MAKE_DIRECTORY ${_mirabo_wsdl_dir})
file(RELATIVE_PATH _mirabo_header ${_mirabo_wsdl_dir} ${PROJECT_SOURCE_DIR}/server/bindings/mirabo.h)
add_custom_command(
    OUTPUT ${_mirabo_wsdl_dir}/mirabo.wsdl
    COMMAND ${SOAPCPP2_PROGRAM} -x -L -pmirabo -qmirabo -I${GSOAP_IMPORT_DIR} ${_mirabo_header}
    WORKING_DIRECTORY ${_mirabo_wsdl_dir}
    DEPENDS ${PROJECT_SOURCE_DIR}/server/bindings/mirabo.h
    COMMENT "Generating the client service's WSDL for the tests"
    VERBATIM)
add_custom_target(tst_clientbinding_wsdl DEPENDS ${_mirabo_wsdl_dir}/mirabo.wsdl)
add_dependencies(tst_clientbinding tst_clientbinding_wsdl)
target_compile_definitions(tst_clientbinding PRIVATE
    MIRABO_WSDL="${_mirabo_wsdl_dir}/mirabo.wsdl"
    ZEEP_CLIENT="${CMAKE_CURRENT_LIST_DIR}/zeepclient.py")
