# The POP3 and SMTP peers of the transfer tests.
target_compile_definitions(tst_mailroad PRIVATE
    MAIL_PEER_DIR="${PROJECT_SOURCE_DIR}/core/transfer/tests/data")
