# A small POP3 server for the tests. The mailbox is a folder: every file in
# it (by name order) is one message. Deletions take effect on QUIT only, as
# RFC 1939 says.
# Usage: pop3server.py FOLDER USER PASSWORD [--stall-retr] [--stls PEM]
#                      [--implicit-tls PEM] [--deny-stls] [--break-stls]
#                      [--record FILE] [--cut-once] [--fail-retr]
# With --stall-retr, RETR of a message whose file name holds "stall" sends
# "+OK" and the message's first line, then nothing more until the client
# goes: a retrieval that hangs.
# With --cut-once, the first RETR of a message whose file name holds "cut"
# sends "+OK" and the first half of the message, then closes the
# connection; later RETRs of it are whole (the file ".cut-NAME" in the
# mailbox records the cut).
# With --fail-retr, every RETR of a message whose file name holds "fail" is
# answered "-ERR": a message the server can't hand out.
# While the mailbox holds the file ".stall-dele", DELE gets no answer: the
# server reads on until the client goes.
# While the mailbox holds the file ".fail-dele", DELE is refused; while it
# holds ".fail-quit", QUIT is answered with an error and deletes nothing.
# --stls offers STLS and upgrades with the certificate and key of PEM;
# --implicit-tls speaks TLS from the first byte. --deny-stls offers STLS
# but refuses it; --break-stls agrees to it and then closes instead of the
# handshake. --record appends every command line received (after any TLS
# layer) to FILE, with "#open" and "#closed" lines around each session.
import asyncio
import os
import ssl
import sys

from peertls import option, record, tls_context

folder, user, password = sys.argv[1:4]
options = sys.argv[4:]
stall_retr = "--stall-retr" in options
cut_once = "--cut-once" in options
fail_retr = "--fail-retr" in options
deny_stls = "--deny-stls" in options
break_stls = "--break-stls" in options
stls_context = tls_context(option("--stls"))
implicit_context = tls_context(option("--implicit-tls"))
offer_stls = stls_context is not None or deny_stls or break_stls


def messages():
    names = sorted(n for n in os.listdir(folder) if not n.startswith("."))
    return [os.path.join(folder, n) for n in names]


def stuffed(data):
    lines = data.replace(b"\r\n", b"\n").split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return b"".join((b"." + l if l.startswith(b".") else l) + b"\r\n" for l in lines)


async def session(reader, writer):
    record(b"#open\n")
    try:
        await serve(reader, writer)
    except (ConnectionError, ssl.SSLError):
        pass
    finally:
        record(b"\n#closed\n")


async def serve(reader, writer):
    def send(text):
        writer.write(text if isinstance(text, bytes) else text.encode())

    send("+OK test POP3 server ready\r\n")
    given_user = None
    authorised = False
    secure = implicit_context is not None
    drop = []
    deleted = set()
    while True:
        line = await reader.readline()
        if not line:
            break
        record(line)
        parts = line.decode("latin-1").strip().split(" ")
        command = parts[0].upper()
        args = parts[1:]

        def message(n):
            try:
                index = int(n) - 1
            except ValueError:
                return None
            if 0 <= index < len(drop) and index not in deleted:
                return index
            return None

        if command == "CAPA":
            stls = "STLS\r\n" if offer_stls and not secure else ""
            send("+OK\r\n" + stls + "USER\r\nTOP\r\nUIDL\r\n.\r\n")
        elif command == "STLS" and offer_stls and not secure and not authorised:
            if deny_stls:
                send("-ERR TLS not available now\r\n")
            elif break_stls:
                send("+OK begin TLS\r\n")
                await writer.drain()
                break
            else:
                send("+OK begin TLS\r\n")
                await writer.drain()
                await writer.start_tls(stls_context)
                secure = True
                continue
        elif command == "USER":
            given_user = args[0] if args else None
            send("+OK\r\n")
        elif command == "PASS":
            if given_user == user and " ".join(args) == password:
                authorised = True
                drop = messages()
                send("+OK logged in\r\n")
            else:
                send("-ERR invalid user name or password\r\n")
        elif command == "QUIT":
            if os.path.exists(os.path.join(folder, ".fail-quit")):
                send("-ERR some deleted messages not removed\r\n")
                await writer.drain()
                break
            for index in deleted:
                os.remove(drop[index])
            send("+OK bye\r\n")
            await writer.drain()
            break
        elif not authorised:
            send("-ERR not logged in\r\n")
        elif command == "STAT":
            live = [i for i in range(len(drop)) if i not in deleted]
            send("+OK %d %d\r\n" % (len(live), sum(os.path.getsize(drop[i]) for i in live)))
        elif command == "LIST" and not args:
            send("+OK\r\n")
            for i, path in enumerate(drop):
                if i not in deleted:
                    send("%d %d\r\n" % (i + 1, os.path.getsize(path)))
            send(".\r\n")
        elif command == "UIDL" and not args:
            send("+OK\r\n")
            for i, path in enumerate(drop):
                if i not in deleted:
                    send("%d %s\r\n" % (i + 1, os.path.basename(path)))
            send(".\r\n")
        elif command in ("RETR", "TOP", "DELE") and args:
            index = message(args[0])
            if index is None:
                send("-ERR no such message\r\n")
            elif command == "DELE" and os.path.exists(os.path.join(folder, ".fail-dele")):
                send("-ERR deletion refused\r\n")
            elif command == "DELE" and os.path.exists(os.path.join(folder, ".stall-dele")):
                await writer.drain()
                while await reader.read(4096):
                    pass
                break
            elif command == "DELE":
                deleted.add(index)
                send("+OK deleted\r\n")
            elif command == "RETR" and fail_retr and "fail" in os.path.basename(drop[index]):
                send("-ERR message is locked by another session\r\n")
            elif command == "RETR" and stall_retr and "stall" in os.path.basename(drop[index]):
                with open(drop[index], "rb") as f:
                    first = f.readline()
                send("+OK\r\n")
                send(first)
                await writer.drain()
                while await reader.read(4096):
                    pass
                break
            elif (command == "RETR" and cut_once and "cut" in os.path.basename(drop[index])
                  and not os.path.exists(os.path.join(
                      folder, ".cut-" + os.path.basename(drop[index])))):
                with open(os.path.join(folder, ".cut-" + os.path.basename(drop[index])), "wb"):
                    pass
                with open(drop[index], "rb") as f:
                    data = stuffed(f.read())
                send("+OK\r\n")
                send(data[: len(data) // 2])
                await writer.drain()
                break
            else:
                with open(drop[index], "rb") as f:
                    data = f.read()
                if command == "TOP":
                    head, _, _ = data.replace(b"\r\n", b"\n").partition(b"\n\n")
                    data = head + b"\n\n"
                send("+OK\r\n")
                send(stuffed(data) + b".\r\n")
        elif command == "NOOP":
            send("+OK\r\n")
        elif command == "RSET":
            deleted.clear()
            send("+OK\r\n")
        else:
            send("-ERR unknown command\r\n")
        await writer.drain()
    writer.close()
    await writer.wait_closed()


async def main():
    server = await asyncio.start_server(session, "127.0.0.1", 0, ssl=implicit_context)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()

asyncio.run(main())
