# SMTP server for the tests: stores every message it accepts as N.eml in
# a folder, with N.json holding the envelope and the login used.
# Usage: smtpserver.py FOLDER [--auth USER:PASSWORD] [--reject-rcpt ADDRESS]
#                             [--reject-data]
import asyncio
import json
import os
import sys

from aiosmtpd.smtp import SMTP, AuthResult

folder = sys.argv[1]
options = sys.argv[2:]
auth = None
reject_rcpt = None
reject_data = "--reject-data" in options
if "--auth" in options:
    auth = options[options.index("--auth") + 1].split(":", 1)
if "--reject-rcpt" in options:
    reject_rcpt = options[options.index("--reject-rcpt") + 1]


class Store:
    def __init__(self):
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if reject_rcpt and address == reject_rcpt:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if reject_data:
            return "554 5.7.1 Message refused by policy"
        self.count += 1
        base = os.path.join(folder, "%d" % self.count)
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content)
        login = getattr(session, "test_login", None)
        with open(base + ".json", "w") as f:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                       "login": login}, f)
        os.rename(base + ".eml.part", base + ".eml")
        return "250 Message accepted for delivery"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = auth is not None and auth_data.login.decode() == auth[0] \
        and auth_data.password.decode() == auth[1]
    if ok:
        session.test_login = auth_data.login.decode()
    return AuthResult(success=ok, handled=False)


handler = Store()


def factory():
    if auth:
        return SMTP(handler, authenticator=authenticator, auth_require_tls=False,
                    auth_required=True)
    return SMTP(handler)


async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, "127.0.0.1", 0)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()

asyncio.run(main())
