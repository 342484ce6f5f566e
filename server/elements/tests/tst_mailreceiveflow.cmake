# The POP3 peer of the transfer tests.
target_compile_definitions(tst_mailreceiveflow PRIVATE
    MAIL_PEER_DIR="${PROJECT_SOURCE_DIR}/core/transfer/tests/data")
