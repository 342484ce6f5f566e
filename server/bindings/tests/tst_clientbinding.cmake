# The client binding with small stand-in bodies (never the server core's):
# the dispatcher and skeletons, the bodies, and the WSDL the build ships,
# which the zeep client of the test loads.
get_property(_mirabo_skeletons GLOBAL PROPERTY mirabo_SKELETONS)
target_sources(tst_clientbinding PRIVATE ${_mirabo_skeletons}
    ${CMAKE_CURRENT_LIST_DIR}/testbodies.cpp ${CMAKE_CURRENT_LIST_DIR}/testbodies.h)
target_link_libraries(tst_clientbinding PRIVATE Qt6::Network)

# The client service's WSDL as the build ships it, which zeep loads unedited.
add_dependencies(tst_clientbinding ServiceWsdl)
target_compile_definitions(tst_clientbinding PRIVATE
    MIRABO_WSDL="${LOMVARD_WSDL_DIR}/mirabo.wsdl"
    ZEEP_CLIENT="${CMAKE_CURRENT_LIST_DIR}/zeepclient.py")
