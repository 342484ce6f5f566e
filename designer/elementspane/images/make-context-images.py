#!/usr/bin/env python3
"""Draws the 16 x 16 icons of the elements pane's context menu (32-bit PNG
with alpha). Run it from this folder; it writes into Context/."""
import struct
import zlib

N = 16


def png(path, pixels):
    raw = bytearray()
    for y in range(N):
        raw.append(0)
        for x in range(N):
            raw.extend(pixels[y][x])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def canvas():
    return [[(0, 0, 0, 0) for _ in range(N)] for _ in range(N)]


def rect(p, x0, y0, x1, y1, c):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            p[y][x] = c


def outline(p, x0, y0, x1, y1, c):
    rect(p, x0, y0, x1, y0, c)
    rect(p, x0, y1, x1, y1, c)
    rect(p, x0, y0, x0, y1, c)
    rect(p, x1, y0, x1, y1, c)


def tri_down(p, cx, y, h, c):
    for i in range(h):
        rect(p, cx - (h - 1 - i), y + i, cx + (h - 1 - i), y + i, c)


def tri_up(p, cx, y, h, c):
    for i in range(h):
        rect(p, cx - i, y + i, cx + i, y + i, c)


BLUE = (40, 90, 170, 255)
DARK = (50, 50, 50, 255)
FOLDER = (230, 180, 60, 255)
FOLDER_EDGE = (160, 110, 20, 255)
GREEN = (40, 150, 60, 255)
GRAY = (150, 150, 150, 255)
RED = (190, 40, 40, 255)


def folder(p):
    rect(p, 1, 3, 6, 4, FOLDER)
    rect(p, 1, 5, 14, 13, FOLDER)
    outline(p, 1, 5, 14, 13, FOLDER_EDGE)


def icons():
    p = canvas()
    tri_up(p, 7, 2, 5, BLUE)
    tri_up(p, 7, 8, 5, BLUE)
    yield "img_CollapseAll_Small.png", p
    p = canvas()
    tri_down(p, 7, 2, 5, BLUE)
    tri_down(p, 7, 8, 5, BLUE)
    yield "img_ExpandAll_Small.png", p
    p = canvas()
    folder(p)
    tri_up(p, 8, 6, 4, GREEN)
    rect(p, 7, 10, 9, 12, GREEN)
    yield "img_OpenCFFolder_Small.png", p
    p = canvas()
    rect(p, 2, 7, 13, 8, DARK)
    rect(p, 11, 4, 12, 11, DARK)
    rect(p, 2, 5, 4, 10, BLUE)
    yield "img_SetCFPath_Small.png", p
    p = canvas()
    folder(p)
    outline(p, 6, 7, 10, 11, DARK)
    rect(p, 10, 11, 12, 12, DARK)
    yield "img_ChooseFolder_Small.png", p
    p = canvas()
    for x0 in (2, 9):
        for y0 in (2, 9):
            outline(p, x0, y0, x0 + 4, y0 + 4, BLUE)
    yield "img_SmallIcons_Small.png", p
    p = canvas()
    outline(p, 1, 1, 14, 14, BLUE)
    rect(p, 4, 4, 11, 11, BLUE)
    yield "img_LargeIcons_Small.png", p
    p = canvas()
    rect(p, 3, 3, 12, 12, GREEN)
    outline(p, 3, 3, 12, 12, DARK)
    yield "img_ShowConfigurators_Small.png", p
    p = canvas()
    rect(p, 3, 3, 12, 12, GRAY)
    outline(p, 3, 3, 12, 12, DARK)
    for i in range(1, 15):
        rect(p, i, i, i, i, RED)
        rect(p, 15 - i, i, 15 - i, i, RED)
    yield "img_HideConfigurators_Small.png", p


for name, pixels in icons():
    png("Context/" + name, pixels)
