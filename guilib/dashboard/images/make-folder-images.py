#!/usr/bin/env python3
"""Draws the dashboard's icons of the unreachable-folders category:
img_Folders.png and img_FoldersNonEmpty.png (16 x 16, RGBA), a folder in
the grey of the other category icons, the non-empty one with the red dot
they carry. Run in this folder."""
import struct
import zlib

GREY = (0x6E, 0x6E, 0x78, 0xFF)
RED = (0xD2, 0x1E, 0x1E, 0xFF)
NONE = (0, 0, 0, 0)


def folder(x, y):
    # The tab on the upper left, then the body with a lighter opening line.
    if 2 <= y <= 3 and 1 <= x <= 6:
        return True
    return 4 <= y <= 13 and 1 <= x <= 14 and not (y == 6 and 3 <= x <= 12)


def dot(x, y):
    return (x - 11.5) ** 2 + (y - 11.5) ** 2 <= 3.6 ** 2


def png(path, pixel):
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(16)) for y in range(16))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


png("img_Folders.png", lambda x, y: GREY if folder(x, y) else NONE)
png("img_FoldersNonEmpty.png",
    lambda x, y: RED if dot(x, y) else (GREY if folder(x, y) else NONE))
