# SMTP server for the tests: stores every message it accepts as N.eml in
# a folder, with N.json holding the envelope and the login used.
# Usage: smtpserver.py FOLDER [--auth USER:PASSWORD] [--reject-rcpt ADDRESS]
#                             [--reject-data] [--starttls PEM]
#                             [--implicit-tls PEM] [--deny-starttls]
#                             [--break-starttls] [--record FILE]
#                             [--reject-data-holding TEXT]
#                             [--defer-data-holding TEXT] [--greylist]
#                             [--port N] [--defer-first N] [--refuse-first N]
#                             [--answer-after SECONDS]
# --starttls offers STARTTLS and upgrades with the certificate and key of
# PEM; --implicit-tls speaks TLS from the first byte. --deny-starttls offers
# STARTTLS but refuses it; --break-starttls agrees to it and then closes
# instead of the handshake. --record appends every byte received (after any
# TLS layer) to FILE, with "#open" and "#closed" lines around each session.
# --reject-data-holding refuses (554 after the data) only the messages
# whose content holds TEXT. --defer-data-holding puts such messages off
# (451 after the data) at every attempt; --greylist puts off the first
# attempt of each message (told apart by its attachment's name, else its
# Subject line) and takes the next one, as a greylisting relay does.
# --defer-first puts off (451 after the data) the first N messages that
# come, whichever they are. --answer-after stores each message it takes and
# waits SECONDS before it says so, as a slow relay does.
# --port listens on port N (a server that comes back where it was) instead
# of a free one.
import asyncio
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult
from peertls import option, record, tls_context

folder = sys.argv[1]
options = sys.argv[2:]
auth = None
reject_rcpt = None
reject_data = "--reject-data" in options
deny_starttls = "--deny-starttls" in options
break_starttls = "--break-starttls" in options
if "--auth" in options:
    auth = options[options.index("--auth") + 1].split(":", 1)
reject_holding = None
if "--reject-data-holding" in options:
    reject_holding = options[options.index("--reject-data-holding") + 1].encode()
defer_holding = None
if "--defer-data-holding" in options:
    defer_holding = options[options.index("--defer-data-holding") + 1].encode()
greylist = "--greylist" in options
defer_first = int(option("--defer-first") or 0)
refuse_first = int(option("--refuse-first") or 0)
answer_after = float(option("--answer-after") or 0)
if "--reject-rcpt" in options:
    reject_rcpt = options[options.index("--reject-rcpt") + 1]

starttls_context = tls_context(option("--starttls"))
implicit_context = tls_context(option("--implicit-tls"))
if (deny_starttls or break_starttls) and starttls_context is None:
    # STARTTLS is offered only with a context; it is never used.
    starttls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)


class RecordingSMTP(SMTP):
    """Records what arrives, and refuses or breaks STARTTLS when told."""

    opened = False
    closed = False

    def connection_made(self, transport):
        if not self.opened:  # made again after a STARTTLS handshake
            self.opened = True
            record(b"#open\n")
        super().connection_made(transport)

    def data_received(self, data):
        record(data)
        super().data_received(data)

    def connection_lost(self, exc):
        if self.opened and not self.closed:
            self.closed = True
            record(b"\n#closed\n")
        super().connection_lost(exc)

    async def smtp_STARTTLS(self, arg):
        if deny_starttls:
            await self.push("454 4.7.0 TLS not available now")
            return
        if break_starttls:
            await self.push("220 Ready to start TLS")
            self.transport.close()
            return
        await super().smtp_STARTTLS(arg)


def message_key(content):
    subject = b""
    for line in content.split(b"\r\n"):
        if b"filename" in line.lower():
            return line
        if not subject and line.lower().startswith(b"subject:"):
            subject = line
    return subject


class Store:
    def __init__(self):
        self.count = 0
        self.deferred = 0
        self.refused = 0
        self.seen = set()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if reject_rcpt and address == reject_rcpt:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if reject_data or (reject_holding and reject_holding in envelope.original_content):
            return "554 5.7.1 Message refused by policy"
        if defer_holding and defer_holding in envelope.original_content:
            return "451 4.3.0 Try again later"
        if self.refused < refuse_first:
            self.refused += 1
            return "552 5.3.4 Message refused for good (%d)" % self.refused
        if self.deferred < defer_first:
            self.deferred += 1
            return "451 4.3.0 Try again later (%d)" % self.deferred
        if greylist:
            key = message_key(envelope.original_content)
            if key not in self.seen:
                self.seen.add(key)
                return "451 4.7.1 Greylisted, please try again later"
        self.count += 1
        base = os.path.join(folder, "%d" % self.count)
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content)
        login = getattr(session, "test_login", None)
        with open(base + ".json", "w") as f:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                       "login": login}, f)
        os.rename(base + ".eml.part", base + ".eml")
        if answer_after > 0:
            await asyncio.sleep(answer_after)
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
        return RecordingSMTP(handler, authenticator=authenticator, auth_require_tls=False,
                             auth_required=True, tls_context=starttls_context)
    return RecordingSMTP(handler, tls_context=starttls_context)


async def main():
    loop = asyncio.get_running_loop()
    port = int(option("--port") or 0)
    server = await loop.create_server(factory, "127.0.0.1", port, ssl=implicit_context,
                                      reuse_address=True)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()

asyncio.run(main())
