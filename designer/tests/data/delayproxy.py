#!/usr/bin/env python3
"""A slow link for the designer tests: a TCP proxy on 127.0.0.1 that hands
every byte on `delay` seconds after it came, each way, in order.

    delayproxy.py <target port> <delay seconds>

Prints "PORT <n>" once it listens.
"""
import asyncio
import sys
import time

TARGET = int(sys.argv[1])
DELAY = float(sys.argv[2])


async def pump(reader, writer):
    queue = asyncio.Queue()

    async def send():
        while True:
            came, data = await queue.get()
            wait = came + DELAY - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                break
            writer.write(data)
            await writer.drain()
        try:
            if writer.can_write_eof():
                writer.write_eof()
            else:
                writer.close()
        except Exception:
            pass

    sender = asyncio.ensure_future(send())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            queue.put_nowait((time.monotonic(), data))
    except Exception:
        pass
    queue.put_nowait((time.monotonic(), None))
    try:
        await sender
    except Exception:
        pass


async def handle(client_reader, client_writer):
    try:
        upstream_reader, upstream_writer = await asyncio.open_connection('127.0.0.1', TARGET)
    except Exception:
        client_writer.close()
        return
    await asyncio.gather(pump(client_reader, upstream_writer), pump(upstream_reader, client_writer),
                         return_exceptions=True)
    for writer in (client_writer, upstream_writer):
        try:
            writer.close()
        except Exception:
            pass


async def main():
    server = await asyncio.start_server(handle, '127.0.0.1', 0)
    print('PORT %d' % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
