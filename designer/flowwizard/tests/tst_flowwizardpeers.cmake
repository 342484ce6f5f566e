# Peers on 127.0.0.1: the project's pyftpdlib server and POP3 fake.
target_compile_definitions(${_name} PRIVATE
    FTP_PEER_DIR="${PROJECT_SOURCE_DIR}/server/elements/tests/data"
    POP3_PEER_DIR="${PROJECT_SOURCE_DIR}/core/transfer/tests/data")
