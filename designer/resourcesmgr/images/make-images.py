#!/usr/bin/env python3
"""Draws the element icons, flow markers and the searching mark of the
designer's element catalogue as small PNG files (32-bit with alpha).

Run it from this folder; it writes the images beside itself. Pure Python:
every shape is a set of polygons and circles rasterised with 4x4
supersampling.
"""
import math
import struct
import zlib

SS = 4  # samples per pixel along each axis


def png(path, width, height, pixels):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixels[y * width + x])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def inside_polygon(px, py, poly):
    hit = False
    j = len(poly) - 1
    for i in range(len(poly)):
        xi, yi = poly[i]
        xj, yj = poly[j]
        if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def render(size, shapes):
    """shapes: list of (kind, geometry, (r, g, b, a)); later shapes on top."""
    pixels = []
    for y in range(size):
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    px = x + (sx + 0.5) / SS
                    py = y + (sy + 0.5) / SS
                    colour = None
                    for kind, geo, rgba in shapes:
                        if kind == "poly" and inside_polygon(px, py, geo):
                            colour = rgba
                        elif kind == "circle":
                            cx, cy, r = geo
                            if (px - cx) ** 2 + (py - cy) ** 2 <= r * r:
                                colour = rgba
                        elif kind == "ring":
                            cx, cy, r, w = geo
                            d = math.hypot(px - cx, py - cy)
                            if r - w <= d <= r:
                                colour = rgba
                        elif kind == "pie":
                            cx, cy, r, frac = geo
                            if (px - cx) ** 2 + (py - cy) ** 2 <= r * r:
                                ang = (math.atan2(px - cx, -(py - cy)) / (2 * math.pi)) % 1.0
                                if ang <= frac:
                                    colour = rgba
                    if colour:
                        a = colour[3] / 255.0
                        acc[0] += colour[0] * a
                        acc[1] += colour[1] * a
                        acc[2] += colour[2] * a
                        acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            if alpha > 0:
                pixels.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                               round(acc[2] / acc[3]), round(alpha * 255)))
            else:
                pixels.append((0, 0, 0, 0))
    return pixels


def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def rounded(x0, y0, x1, y1, r, steps=6):
    pts = []
    for cx, cy, a0 in ((x1 - r, y0 + r, -90), (x1 - r, y1 - r, 0), (x0 + r, y1 - r, 90), (x0 + r, y0 + r, 180)):
        for i in range(steps + 1):
            a = math.radians(a0 + 90 * i / steps)
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


WHITE = (255, 255, 255, 255)
DARK = (40, 40, 40, 255)
GROUPS = {
    "Basics": (70, 120, 190, 255),
    "Tools": (60, 150, 90, 255),
    "Metadata": (150, 90, 170, 255),
    "Communication": (210, 130, 40, 255),
    "Undefined": (130, 130, 130, 255),
}

# Glyphs drawn in white on the group's rounded square.
def glyph(name):
    g = {
        "folder": [("poly", [(7, 11), (13, 11), (15, 13), (25, 13), (25, 24), (7, 24)], WHITE)],
        "problem": [("poly", [(16, 7), (26, 25), (6, 25)], WHITE), ("poly", rect(15, 12, 17, 20), DARK),
                    ("poly", rect(15, 21.5, 17, 23.5), DARK)],
        "connection": [("poly", [(6, 15), (20, 15), (20, 10), (27, 16), (20, 22), (20, 17), (6, 17)], WHITE)],
        "hierarchy": [("poly", rect(13, 6, 19, 11), WHITE), ("poly", rect(15, 11, 17, 15), WHITE),
                      ("poly", rect(8, 15, 24, 17), WHITE), ("poly", rect(5, 20, 11, 25), WHITE),
                      ("poly", rect(21, 20, 27, 25), WHITE), ("poly", rect(7, 17, 9, 20), WHITE),
                      ("poly", rect(23, 17, 25, 20), WHITE)],
        "archive": [("poly", rect(7, 8, 25, 13), WHITE), ("poly", rect(8, 14, 24, 25), WHITE),
                    ("poly", rect(13, 16, 19, 18), DARK)],
        "dismantle": [("poly", rect(6, 8, 14, 14), WHITE), ("poly", rect(18, 8, 26, 14), WHITE),
                      ("poly", rect(6, 18, 14, 24), WHITE), ("poly", rect(18, 18, 26, 24), WHITE)],
        "application": [("poly", rect(6, 7, 26, 25), WHITE), ("poly", rect(6, 7, 26, 11), DARK),
                        ("poly", rect(9, 14, 23, 16), DARK), ("poly", rect(9, 19, 19, 21), DARK)],
        "compress": [("poly", [(16, 14), (10, 6), (22, 6)], WHITE), ("poly", [(16, 18), (10, 26), (22, 26)], WHITE)],
        "uncompress": [("poly", [(16, 6), (10, 14), (22, 14)], WHITE), ("poly", [(16, 26), (10, 18), (22, 18)], WHITE)],
        "recycle": [("poly", rect(8, 8, 24, 10), WHITE), ("poly", [(9, 11), (23, 11), (21, 26), (11, 26)], WHITE),
                    ("poly", rect(13, 6, 19, 8), WHITE)],
        "script": [("poly", [(12, 9), (6, 16), (12, 23), (13.5, 21.5), (9, 16), (13.5, 10.5)], WHITE),
                   ("poly", [(20, 9), (26, 16), (20, 23), (18.5, 21.5), (23, 16), (18.5, 10.5)], WHITE)],
        "filetype": [("poly", [(9, 6), (19, 6), (24, 11), (24, 26), (9, 26)], WHITE),
                     ("poly", [(19, 6), (19, 11), (24, 11)], DARK)],
        "export": [("poly", [(9, 6), (19, 6), (24, 11), (24, 26), (9, 26)], WHITE),
                   ("poly", [(13, 15), (19, 15), (19, 12), (23, 17), (19, 22), (19, 19), (13, 19)], DARK)],
        "xslt": [("ring", (16, 16, 9, 3), WHITE), ("circle", (16, 16, 3), WHITE)],
        "xmlpickup": [("poly", rect(7, 8, 25, 24), WHITE), ("poly", [(10, 12), (14, 16), (10, 20)], DARK),
                      ("poly", rect(16, 18, 22, 20), DARK)],
        "xmppickup": [("circle", (16, 16, 9), WHITE), ("poly", rect(11, 15, 21, 17), DARK)],
        "jdfpickup": [("poly", rect(7, 7, 25, 25), WHITE), ("poly", rect(10, 10, 22, 12), DARK),
                      ("poly", rect(10, 15, 22, 17), DARK), ("poly", rect(10, 20, 22, 22), DARK)],
        "opaquepickup": [("poly", [(16, 6), (26, 16), (16, 26), (6, 16)], WHITE)],
        "checkpointmail": [("poly", rect(6, 10, 26, 23), WHITE), ("poly", [(6, 10), (16, 18), (26, 10)], DARK),
                           ("poly", [(7, 10), (16, 17), (25, 10)], WHITE)],
        "checkpoint": [("poly", [(7, 16), (10, 13), (14, 17), (23, 8), (26, 11), (14, 23)], WHITE)],
        "ftpreceive": [("poly", [(13, 6), (19, 6), (19, 15), (24, 15), (16, 24), (8, 15), (13, 15)], WHITE),
                       ("poly", rect(7, 25, 25, 27), WHITE)],
        "ftpsend": [("poly", [(13, 26), (19, 26), (19, 15), (24, 15), (16, 6), (8, 15), (13, 15)], WHITE),
                    ("poly", rect(7, 27, 25, 28), WHITE)],
        "mailreceive": [("poly", rect(6, 12, 26, 25), WHITE), ("poly", [(6, 12), (16, 20), (26, 12)], DARK),
                        ("poly", [(13, 4), (19, 4), (19, 8), (22, 8), (16, 12), (10, 8), (13, 8)], WHITE)],
        "mailsend": [("poly", rect(6, 12, 26, 25), WHITE), ("poly", [(6, 12), (16, 20), (26, 12)], DARK),
                     ("poly", [(13, 11), (19, 11), (19, 8), (22, 8), (16, 3), (10, 8), (13, 8)], WHITE)],
        "submitpoint": [("circle", (16, 11, 5), WHITE), ("poly", [(7, 26), (9, 18), (23, 18), (25, 26)], WHITE)],
        "undefined": [("ring", (16, 13, 7, 3), WHITE), ("poly", rect(7, 6, 16, 13), GROUPS["Undefined"]),
                      ("poly", rect(14.5, 17, 17.5, 21), WHITE), ("poly", rect(14.5, 23, 17.5, 26), WHITE)],
    }
    return g[name]


ICONS = [
    ("Basics", "img_Folder_Large.png", "folder"),
    ("Basics", "img_ProblemJobsFolder_Large.png", "problem"),
    ("Basics", "img_Connection_Large.png", "connection"),
    ("Basics", "img_SubmitHierarchy_Large.png", "hierarchy"),
    ("Basics", "img_ArchiveHierarchy_Large.png", "archive"),
    ("Basics", "img_JobDismantler_Large.png", "dismantle"),
    ("Basics", "img_Application_Large.png", "application"),
    ("Tools", "img_Compress_Large.png", "compress"),
    ("Tools", "img_Uncompress_Large.png", "uncompress"),
    ("Tools", "img_RecycleBin_Large.png", "recycle"),
    ("Tools", "img_ScriptElement_Large.png", "script"),
    ("Tools", "img_FileType_Large.png", "filetype"),
    ("Metadata", "img_ExportMetadata_Large.png", "export"),
    ("Metadata", "img_XSLTTransform_Large.png", "xslt"),
    ("Metadata", "img_XMLPickup_Large.png", "xmlpickup"),
    ("Metadata", "img_XMPPickup_Large.png", "xmppickup"),
    ("Metadata", "img_JDFPickup_Large.png", "jdfpickup"),
    ("Metadata", "img_OpaquePickup_Large.png", "opaquepickup"),
    ("Communication", "img_CheckpointMail_Large.png", "checkpointmail"),
    ("Communication", "img_Checkpoint_Large.png", "checkpoint"),
    ("Communication", "img_FTPReceive_Large.png", "ftpreceive"),
    ("Communication", "img_FTPSend_Large.png", "ftpsend"),
    ("Communication", "img_MailReceive_Large.png", "mailreceive"),
    ("Communication", "img_MailSend_Large.png", "mailsend"),
    ("Communication", "img_SubmitPoint_Large.png", "submitpoint"),
    ("Undefined", "img_Undefined_Large.png", "undefined"),
]


def markers():
    shapes = []
    prio = [(200, 40, 40, 255), (230, 130, 30, 255), (60, 140, 200, 255), (120, 120, 120, 255)]
    for i, colour in enumerate(prio):
        dots = [("circle", (8, 8, 7), colour)]
        for k in range(i + 1):
            ang = 2 * math.pi * k / (i + 1) - math.pi / 2
            r = 0 if i == 0 else 3
            dots.append(("circle", (8 + r * math.cos(ang), 8 + r * math.sin(ang), 1.5 if i else 2.5), WHITE))
        shapes.append(dots)
    for frac in (0.25, 0.5, 0.75, 1.0):
        shapes.append([("circle", (8, 8, 7), (30, 90, 40, 255)), ("circle", (8, 8, 6), WHITE),
                       ("pie", (8, 8, 6, frac - 1e-6 if frac == 1.0 else frac), (60, 170, 80, 255))])
    blue = (40, 90, 180, 255)
    shapes.append([("poly", [(8, 1), (15, 8), (11, 8), (11, 15), (5, 15), (5, 8), (1, 8)], blue)])
    shapes.append([("poly", [(8, 15), (15, 8), (11, 8), (11, 1), (5, 1), (5, 8), (1, 8)], blue)])
    shapes.append([("poly", [(1, 8), (8, 1), (8, 5), (15, 5), (15, 11), (8, 11), (8, 15)], blue)])
    shapes.append([("poly", [(15, 8), (8, 1), (8, 5), (1, 5), (1, 11), (8, 11), (8, 15)], blue)])
    for colour in ((210, 40, 40, 255), (40, 160, 60, 255), (40, 80, 200, 255), (30, 30, 30, 255)):
        shapes.append([("poly", rect(2, 1, 4, 15), (90, 90, 90, 255)),
                       ("poly", [(4, 2), (14, 2), (11, 5.5), (14, 9), (4, 9)], colour)])
    return shapes


def main():
    for group, name, key in ICONS:
        base = GROUPS[group]
        shapes = [("poly", rounded(2, 2, 30, 30, 5), base)] + glyph(key)
        png(f"{group}/{name}", 32, 32, render(32, shapes))
    for n, shapes in enumerate(markers()):
        png(f"Markers/img_Marker_{n:02d}.png", 16, 16, render(16, shapes))
    searching = [("circle", (8, 8, 8), (255, 255, 255, 230)), ("ring", (7, 7, 5, 2), DARK),
                 ("poly", [(10, 11), (11, 10), (15, 14), (14, 15)], DARK)]
    png("Elements/img_ElementSearching_Small.png", 16, 16, render(16, searching))


if __name__ == "__main__":
    main()
