# FTP server for the element tests: one user with a password, rooted in a
# folder, on 127.0.0.1 at a free port (printed as "PORT <n>").
# Usage: ftpserver.py ROOT USER PASSWORD [--rate BYTES_PER_SECOND] [--logins N]
#                      [--refuse] [--forbid TEXT] [--one-connection]
#                      [--fail-list-after-retr] [--grow-while-sent TEXT]
#                      [--port N] [--record-logins FILE]
#                      [--defer-rename-once]
#   --rate    data transfers in both directions are throttled to that rate
#   --logins  only the first N log-ons succeed; later ones are refused as
#             with a wrong password
#   --refuse  an upload of a file whose name holds "refuse" is cut after its
#             first bytes with "552 Exceeded storage allocation": the part
#             that came stays on the site
#   --forbid  an upload of a file whose name holds TEXT is refused at once
#             with "553 File name not allowed." (every time)
#   --one-connection  one connection per address at a time; another one is
#             refused ("Too many connections from the same IP address.")
#   --fail-list-after-retr  the first listing after each download fails as a
#             dropped data connection does ("425 Can't open data connection.")
#   --grow-while-sent  a file whose name holds TEXT grows by 64 KiB on disk
#             while its download runs, as one still being uploaded does
#   --defer-rename-once  the first RNTO is answered "450 Rename busy, try
#             again later."; later ones rename
#   --record-logins  appends a line to FILE for every log-on that succeeds
#   --port    listens on port N (a site that comes back where it was) instead
#             of a free one
import argparse
import logging
import os

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("user")
parser.add_argument("password")
parser.add_argument("--rate", type=int, default=0)
parser.add_argument("--logins", type=int, default=-1)
parser.add_argument("--refuse", action="store_true")
parser.add_argument("--forbid", default=None)
parser.add_argument("--one-connection", action="store_true")
parser.add_argument("--fail-list-after-retr", action="store_true")
parser.add_argument("--grow-while-sent", default=None)
parser.add_argument("--made-meanwhile", default=None)
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--record-logins", default=None)
parser.add_argument("--defer-rename-once", action="store_true")
args = parser.parse_args()

logging.basicConfig(level=logging.ERROR)


class CountingAuthorizer(DummyAuthorizer):
    granted = 0

    def validate_authentication(self, username, password, handler):
        DummyAuthorizer.validate_authentication(self, username, password, handler)
        if args.logins >= 0 and CountingAuthorizer.granted >= args.logins:
            raise AuthenticationFailed("Authentication failed.")
        CountingAuthorizer.granted += 1
        if args.record_logins:
            with open(args.record_logins, "a") as f:
                f.write("login\n")


authorizer = CountingAuthorizer()
authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")


class ForbiddingHandler(FTPHandler):
    list_fails = False
    renames_deferred = 0

    def ftp_RNTO(self, path):
        if args.defer_rename_once and ForbiddingHandler.renames_deferred == 0:
            ForbiddingHandler.renames_deferred += 1
            self.respond("450 Rename busy, try again later.")
            return
        return FTPHandler.ftp_RNTO(self, path)

    def ftp_STOR(self, file, mode="w"):
        if args.forbid and args.forbid in os.path.basename(file):
            self.respond("553 File name not allowed.")
            return
        return FTPHandler.ftp_STOR(self, file, mode)

    def ftp_MKD(self, path):
        # Another client makes the folder between a look and this MKD.
        if args.made_meanwhile and args.made_meanwhile in os.path.basename(path):
            os.makedirs(path, exist_ok=True)
        return FTPHandler.ftp_MKD(self, path)

    def ftp_RETR(self, file):
        if args.fail_list_after_retr:
            self.list_fails = True
        if args.grow_while_sent and args.grow_while_sent in os.path.basename(file):
            # Grows once the transfer has announced its size and begun.
            def grow(path=file):
                with open(path, "ab") as f:
                    f.write(b"g" * 65536)
            self.ioloop.call_later(0.05, grow)
        return FTPHandler.ftp_RETR(self, file)

    def ftp_LIST(self, path):
        if self.list_fails:
            self.list_fails = False
            self.respond("425 Can't open data connection.")
            return
        return FTPHandler.ftp_LIST(self, path)

    def ftp_MLSD(self, path):
        if self.list_fails:
            self.list_fails = False
            self.respond("425 Can't open data connection.")
            return
        return FTPHandler.ftp_MLSD(self, path)


handler = ForbiddingHandler
handler.authorizer = authorizer
handler.auth_failed_timeout = 0
base = ThrottledDTPHandler if args.rate > 0 else DTPHandler


class RefusingDTPHandler(base):
    def handle_read(self):
        base.handle_read(self)
        if (args.refuse and self.receive and self.file_obj is not None
                and "refuse" in os.path.basename(self.file_obj.name)
                and self.tot_bytes_received >= 3000 and not self._closed):
            self.file_obj.flush()
            self._resp = ("552 Requested file action aborted. Exceeded storage allocation.",
                          logging.info)
            self.close()

    handle_read_event = handle_read


if args.rate > 0:
    RefusingDTPHandler.read_limit = args.rate
    RefusingDTPHandler.write_limit = args.rate
handler.dtp_handler = RefusingDTPHandler
server = FTPServer(("127.0.0.1", args.port), handler)
if args.one_connection:
    server.max_cons_per_ip = 1
print("PORT %d" % server.address[1], flush=True)
server.serve_forever(handle_exit=True)
