# FTP server for the tests of originals left on a site, whose clock can be
# put forward while it runs, so that its LIST lines turn from "Mon dd hh:mm"
# to "Mon dd  yyyy" for an item it has listed before (six months old by the
# site's clock). One user with a password, rooted in a folder.
# Usage: ftpclockserver.py ROOT USER PASSWORD CLOCKFILE MODE
#   CLOCKFILE: holds the seconds the site's clock is ahead (read at each
#              listing; missing or empty: 0)
#   MODE: "mlsd" (MLSD and MDTM offered) or "list" (LIST only: MLSD, MLST
#         and MDTM unknown to the site)
import logging
import sys
import time

import pyftpdlib.filesystems
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, proto_cmds
from pyftpdlib.servers import FTPServer

logging.basicConfig(level=logging.ERROR)
root, user, password, clockfile, mode = sys.argv[1:6]


class SiteClock:
    """The time module as the listings see it: ahead by CLOCKFILE."""

    def __getattr__(self, name):
        return getattr(time, name)

    @staticmethod
    def time():
        try:
            with open(clockfile) as f:
                ahead = float(f.read().strip() or "0")
        except OSError:
            ahead = 0.0
        return time.time() + ahead


pyftpdlib.filesystems.time = SiteClock()

authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
handler = FTPHandler
if mode == "list":
    handler.proto_cmds = {k: v for k, v in proto_cmds.items() if k not in ("MLSD", "MLST", "MDTM")}
handler.authorizer = authorizer
handler.auth_failed_timeout = 0
server = FTPServer(("127.0.0.1", 0), handler)
print("PORT %d" % server.address[1], flush=True)
server.serve_forever(handle_exit=True)
