#!/usr/bin/env python3
"""Draws the status icons of the flows pane (16x16, 32-bit with alpha):
one dot per flow state and one folder per group state.

Run it from this folder; it writes the images beside itself. Pure Python,
4x4 supersampling.
"""
import importlib.util
import os

# The PNG writer of the element catalogue's images.
_spec = importlib.util.spec_from_file_location(
    "catalogue_images",
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resourcesmgr",
                 "images", "make-images.py"))
MARKERS = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(MARKERS)

SIZE = 16
SS = 4

STATES = {
    "Processing": (214, 48, 49),   # a flow with problems
    "Starting": (253, 203, 110),
    "Running": (39, 174, 96),
    "Stopping": (230, 126, 34),
    "Locked": (141, 110, 99),
    "Inactive": (149, 165, 166),
    "Undefined": (210, 210, 210),
}


def png(path, pixels):
    MARKERS.png(path, SIZE, SIZE, pixels)


def render(shape):
    """shape(x, y) gives an (r, g, b) colour or None at a sample point."""
    pixels = []
    for py in range(SIZE):
        for px in range(SIZE):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(SS):
                for sx in range(SS):
                    colour = shape(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    if colour:
                        hits += 1
                        for i in range(3):
                            acc[i] += colour[i]
            if hits:
                pixels.append(tuple(acc[i] // hits for i in range(3)) + (255 * hits // (SS * SS),))
            else:
                pixels.append((0, 0, 0, 0))
    return pixels


def darker(colour):
    return tuple(int(c * 0.6) for c in colour)


def dot(colour):
    def shape(x, y):
        d = ((x - 8) ** 2 + (y - 8) ** 2) ** 0.5
        if d <= 5.2:
            return colour
        if d <= 6.5:
            return darker(colour)
        return None
    return shape


def folder(colour):
    def shape(x, y):
        inside_tab = 1.5 <= x <= 7.5 and 2.5 <= y <= 5
        inside_body = 1.5 <= x <= 14.5 and 4 <= y <= 13.5
        if not (inside_tab or inside_body):
            return None
        edge = x < 2.5 or x > 13.5 or y > 12.5 or (inside_tab and y < 3.5) or (
            inside_body and not inside_tab and y < 5)
        return darker(colour) if edge else colour
    return shape


for state, colour in STATES.items():
    png("img_FlowBrowser_Flow%s.png" % state, render(dot(colour)))
    png("img_FlowBrowser_Group%s.png" % state, render(folder(colour)))
