#!/usr/bin/env python3
"""Draws the images of the designer's menu and tool-bar actions: 32x32 for
the tool bars, 16x16 ("_Small") where a pane's own buttons use them, each
with a greyed "_Disabled" twin. Flat shapes on a 32-unit grid, one accent
colour per family (flows blue, editing slate, running green, stopping red,
logs and statistics amber), so that the bars read as one set.

Run it from this folder; it writes the images beside itself and prints the
resource list. Pure Python (the PNG writer and rasteriser of the element
catalogue's images).
"""
import importlib.util
import math
import os

_spec = importlib.util.spec_from_file_location(
    "catalogue_images",
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resourcesmgr",
                 "images", "make-images.py"))
CAT = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(CAT)

BLUE = (52, 111, 191, 255)
SLATE = (84, 98, 117, 255)
GREEN = (39, 160, 90, 255)
RED = (205, 60, 55, 255)
AMBER = (222, 145, 30, 255)
PAPER = (250, 250, 250, 255)
EDGE = (120, 130, 145, 255)
WHITE = (255, 255, 255, 255)


def poly(points, colour):
    return ("poly", points, colour)


def circle(cx, cy, r, colour):
    return ("circle", (cx, cy, r), colour)


def ring(cx, cy, r, w, colour):
    return ("ring", (cx, cy, r, w), colour)


def box(x0, y0, x1, y1, colour, r=0):
    return poly(CAT.rounded(x0, y0, x1, y1, r) if r else CAT.rect(x0, y0, x1, y1), colour)


def line(x0, y0, x1, y1, w, colour):
    """A bar of width w from (x0, y0) to (x1, y1)."""
    dx, dy = x1 - x0, y1 - y0
    n = math.hypot(dx, dy) or 1.0
    ox, oy = -dy / n * w / 2, dx / n * w / 2
    return poly([(x0 + ox, y0 + oy), (x1 + ox, y1 + oy), (x1 - ox, y1 - oy), (x0 - ox, y0 - oy)], colour)


def arrow(x0, y0, x1, y1, w, head, colour):
    """A shaft from (x0, y0) with a triangular head ending at (x1, y1)."""
    dx, dy = x1 - x0, y1 - y0
    n = math.hypot(dx, dy)
    ux, uy = dx / n, dy / n
    bx, by = x1 - ux * head, y1 - uy * head
    px, py = -uy * head * 0.75, ux * head * 0.75
    return [line(x0, y0, bx + ux * 0.5, by + uy * 0.5, w, colour),
            poly([(x1, y1), (bx + px, by + py), (bx - px, by - py)], colour)]


def arc(cx, cy, r, w, a0, a1, colour, steps=24):
    """A band of width w along a circle from angle a0 to a1 (degrees,
    clockwise from the top)."""
    outer, inner = [], []
    for i in range(steps + 1):
        a = math.radians(a0 + (a1 - a0) * i / steps)
        outer.append((cx + (r + w / 2) * math.sin(a), cy - (r + w / 2) * math.cos(a)))
        inner.append((cx + (r - w / 2) * math.sin(a), cy - (r - w / 2) * math.cos(a)))
    return poly(outer + inner[::-1], colour)


def sheet(x0, y0, x1, y1, fold=6):
    """A page with a folded corner."""
    return [poly([(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)], EDGE),
            poly([(x0 + 1.2, y0 + 1.2), (x1 - fold - 0.5, y0 + 1.2), (x1 - 1.2, y0 + fold + 0.5),
                  (x1 - 1.2, y1 - 1.2), (x0 + 1.2, y1 - 1.2)], PAPER)]


def flow(x0, y0, colour):
    """Two linked nodes: the designer's picture of a flow (12 units high)."""
    return [box(x0, y0, x0 + 8, y0 + 8, colour, 2), box(x0 + 14, y0 + 8, x0 + 22, y0 + 16, colour, 2),
            line(x0 + 8, y0 + 4, x0 + 18, y0 + 4, 2, colour), line(x0 + 18, y0 + 3, x0 + 18, y0 + 8, 2, colour)]


def lock(closed, colour):
    shapes = [box(8, 14, 24, 28, colour, 2), circle(16, 20, 2.2, WHITE), line(16, 20, 16, 25, 2, WHITE)]
    if closed:
        shapes.insert(0, arc(16, 12, 5.5, 3, -90, 90, SLATE))
        shapes.insert(0, line(10.5, 12, 10.5, 15, 3, SLATE))
        shapes.insert(0, line(21.5, 12, 21.5, 15, 3, SLATE))
    else:
        shapes.insert(0, arc(22, 9, 5.5, 3, -90, 90, SLATE))
        shapes.insert(0, line(27.5, 9, 27.5, 12, 3, SLATE))
        shapes.insert(0, line(16.5, 9, 16.5, 15, 3, SLATE))
    return shapes


def bars(colour):
    return [box(5, 18, 10, 27, colour), box(13.5, 10, 18.5, 27, colour), box(22, 5, 27, 27, colour),
            line(3, 28, 29, 28, 2, SLATE)]


def person(cx, cy, s, colour):
    return [circle(cx, cy - 5 * s, 4 * s, colour),
            poly([(cx - 7 * s, cy + 9 * s), (cx - 6 * s, cy + 2 * s), (cx - 3 * s, cy),
                  (cx + 3 * s, cy), (cx + 6 * s, cy + 2 * s), (cx + 7 * s, cy + 9 * s)], colour)]


def log_lines(x0, y0, colour):
    return [line(x0, y0 + i * 5, x0 + (14 if i % 2 else 11), y0 + i * 5, 2, colour) for i in range(4)]


def circular(colour):
    return [arc(16, 16, 10, 3.2, 40, 320, colour)] + arrow(9.5, 8.7, 13.5, 5.4, 0.1, 7, colour)[1:]


ICONS = {
    "img_Print": [box(8, 3, 24, 12, PAPER), box(8, 3, 24, 12, EDGE), box(9.2, 4.2, 22.8, 12, PAPER),
                  box(3, 11, 29, 24, SLATE, 3), box(8, 19, 24, 29, EDGE), box(9.2, 20.2, 22.8, 27.8, PAPER),
                  line(11, 23, 21, 23, 1.5, EDGE), line(11, 26, 18, 26, 1.5, EDGE), circle(25, 15, 1.3, GREEN)],
    "img_ExportLogs": sheet(4, 3, 22, 29) + log_lines(7.5, 10, AMBER) + arrow(16, 20, 30, 20, 3, 7, BLUE),
    "img_ClearLogs": sheet(4, 3, 22, 29) + log_lines(7.5, 10, AMBER)
    + [line(17, 17, 29, 29, 3.5, RED), line(29, 17, 17, 29, 3.5, RED)],
    "img_Connect": [circle(16, 16, 13, GREEN), poly([(12, 9), (24, 16), (12, 23)], WHITE)],
    "img_Disconnect": [circle(16, 16, 13, RED), box(10.5, 10.5, 21.5, 21.5, WHITE, 1)],
    "img_Undo": [arc(17, 18, 8, 3.5, -90, 150, SLATE)] + arrow(13, 10, 3, 10, 0.1, 8, SLATE)[1:]
    + [line(9, 10, 17.5, 10, 3.5, SLATE)],
    "img_Redo": [arc(15, 18, 8, 3.5, -150, 90, SLATE)] + arrow(19, 10, 29, 10, 0.1, 8, SLATE)[1:]
    + [line(14.5, 10, 23, 10, 3.5, SLATE)],
    "img_Copy": sheet(3, 3, 19, 23, 5) + sheet(12, 9, 28, 29, 5),
    "img_Paste": [box(5, 5, 25, 29, SLATE, 2), box(10, 3, 20, 8, EDGE, 1.5)] + sheet(13, 12, 29, 30, 5),
    "img_RemoveFlowElements": [box(3, 4, 13, 14, BLUE, 2), box(3, 18, 13, 28, BLUE, 2),
                               line(17, 11, 29, 23, 3.5, RED), line(29, 11, 17, 23, 3.5, RED)],
    "img_HorizontalAlign": [line(3, 16, 29, 16, 2, SLATE), box(5, 9, 13, 23, BLUE, 2), box(19, 11, 27, 21, BLUE, 2)],
    "img_VerticalAlign": [line(16, 3, 16, 29, 2, SLATE), box(9, 5, 23, 13, BLUE, 2), box(11, 19, 21, 27, BLUE, 2)],
    "img_RetryAllJobs": circular(GREEN),
    "img_CreateFlow": flow(3, 6, BLUE) + [line(18, 26, 30, 26, 3.5, GREEN), line(24, 20, 24, 32, 3.5, GREEN)],
    "img_DuplicateFlow": [box(3, 3, 19, 19, SLATE, 2), box(4.5, 4.5, 17.5, 17.5, PAPER, 1.5),
                          box(12, 12, 29, 29, BLUE, 2), box(14, 14, 27, 27, PAPER, 1.5),
                          box(16, 16, 20, 20, BLUE, 1), box(21, 21, 25, 25, BLUE, 1)],
    "img_RemoveFlow": flow(3, 4, BLUE) + [line(17, 18, 29, 30, 3.5, RED), line(29, 18, 17, 30, 3.5, RED)],
    "img_ImportFlow": [box(3, 14, 29, 29, SLATE, 3), box(7, 18, 25, 25, PAPER, 1)]
    + arrow(16, 2, 16, 22, 4, 8, BLUE),
    "img_ExportFlow": [box(3, 14, 29, 29, SLATE, 3), box(7, 18, 25, 25, PAPER, 1)]
    + arrow(16, 21, 16, 1, 4, 8, BLUE),
    "img_ExportAllFlows": [box(3, 14, 29, 29, SLATE, 3), box(7, 18, 25, 25, PAPER, 1)]
    + arrow(10, 21, 10, 2, 3.5, 7, BLUE) + arrow(22, 21, 22, 2, 3.5, 7, BLUE),
    "img_LockFlow": lock(True, AMBER),
    "img_UnlockFlow": lock(False, GREEN),
    "img_FlowStart": flow(2, 2, BLUE) + [circle(22, 22, 9, GREEN), poly([(19, 17), (27, 22), (19, 27)], WHITE)],
    "img_FlowStop": flow(2, 2, BLUE) + [circle(22, 22, 9, RED), box(18.5, 18.5, 25.5, 25.5, WHITE, 1)],
    "img_Flows": [box(2, 4, 12, 14, BLUE, 2), box(20, 4, 30, 14, BLUE, 2), box(11, 19, 21, 29, BLUE, 2),
                  line(12, 9, 20, 9, 2, SLATE), line(7, 14, 13, 20, 2, SLATE), line(25, 14, 19, 20, 2, SLATE)],
    "img_Test": [box(4, 3, 22, 27, SLATE, 2), box(6, 5, 20, 25, PAPER, 1), ring(21, 20, 7, 3, BLUE),
                 line(25.5, 24.5, 30, 29, 4, BLUE)],
    "img_Run": [ring(16, 16, 14, 3, BLUE), poly([(12, 8.5), (24, 16), (12, 23.5)], GREEN)],
    "img_Logs": sheet(5, 2, 27, 30) + log_lines(9, 10, AMBER),
    "img_Statistics": bars(AMBER),
    "img_Users": person(11, 15, 1.0, SLATE) + person(21, 17, 1.05, BLUE),
    "img_ScaleToFit": [box(3, 3, 29, 29, SLATE, 2), box(5, 5, 27, 27, PAPER, 1)]
    + arrow(15, 15, 7, 7, 2.5, 6, BLUE) + arrow(17, 17, 25, 25, 2.5, 6, BLUE),
    "img_ScaleFullSize": [ring(13, 13, 10, 3, SLATE), line(20, 20, 29, 29, 4.5, SLATE),
                          line(8, 13, 18, 13, 3, BLUE), line(13, 8, 13, 18, 3, BLUE)],
    "img_RefreshStatistics": [box(3, 18, 8, 29, AMBER), box(10, 12, 15, 29, AMBER), line(2, 30, 17, 30, 1.5, SLATE),
                              arc(23, 12, 6.5, 2.8, 40, 320, GREEN)]
    + arrow(18.6, 7.6, 21.2, 5.4, 0.1, 6, GREEN)[1:],
    "img_ResetStatistics": [box(3, 18, 8, 29, AMBER), box(10, 12, 15, 29, AMBER), line(2, 30, 17, 30, 1.5, SLATE),
                            line(19, 5, 29, 15, 3.2, RED), line(29, 5, 19, 15, 3.2, RED)],
}

# File stems and their variants: (normal name, stem of the companions,
# whether "_Small" variants are made).
SMALL = {"img_ExportLogs", "img_ClearLogs", "img_Connect", "img_Disconnect", "img_RetryAllJobs",
         "img_RefreshStatistics", "img_ResetStatistics"}


def scaled(shapes, f):
    out = []
    for kind, geo, colour in shapes:
        if kind == "poly":
            out.append((kind, [(x * f, y * f) for x, y in geo], colour))
        else:
            out.append((kind, tuple(v * f for v in geo[:3]) + tuple(v * f for v in geo[3:4]), colour))
    return out


def disabled(pixels):
    out = []
    for r, g, b, a in pixels:
        grey = int(0.3 * r + 0.59 * g + 0.11 * b)
        grey = 150 + (grey - 150) // 3
        out.append((grey, grey, grey, a * 45 // 100))
    return out


def write(name, size, shapes):
    pixels = CAT.render(size, shapes)
    CAT.png(name + ".png", size, size, pixels)
    return pixels


def main():
    files = []
    for stem, shapes in sorted(ICONS.items()):
        normal = stem + "_Large" if stem == "img_ClearLogs" else stem
        pixels = write(normal, 32, shapes)
        CAT.png(stem + "_Disabled.png", 32, 32, disabled(pixels))
        files += [normal, stem + "_Disabled"]
        if stem in SMALL:
            small = write(stem + "_Small", 16, scaled(shapes, 0.5))
            CAT.png(stem + "_Small_Disabled.png", 16, 16, disabled(small))
            files += [stem + "_Small", stem + "_Small_Disabled"]
    for name in sorted(files):
        print('    <file alias="%s.png">images/%s.png</file>' % (name, name))


if __name__ == "__main__":
    main()
