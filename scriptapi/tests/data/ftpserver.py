# FTP server for the download tests, rooted in a folder: with USER and
# PASSWORD one account, without them anonymous read access.
# Usage: ftpserver.py ROOT [USER PASSWORD]
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

logging.basicConfig(level=logging.ERROR)
root = sys.argv[1]
authorizer = DummyAuthorizer()
if len(sys.argv) > 3:
    authorizer.add_user(sys.argv[2], sys.argv[3], root, perm="elr")
else:
    authorizer.add_anonymous(root, perm="elr")
handler = FTPHandler
handler.authorizer = authorizer
handler.auth_failed_timeout = 0
server = FTPServer(("127.0.0.1", 0), handler)
print("PORT %d" % server.address[1], flush=True)
server.serve_forever(handle_exit=True)
