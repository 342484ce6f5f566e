# The SMTP peer and the mail reader of the transfer tests.
target_compile_definitions(${_name} PRIVATE
    PEER_DATA_DIR="${PROJECT_SOURCE_DIR}/core/transfer/tests/data")
# A free loopback port with nobody listening, for the unreachable server.
target_link_libraries(${_name} PRIVATE Qt6::Network)
