#!/usr/bin/env python3
"""Draws the catalogue icons of the plug-ins (32x32 with alpha): a page with
a folded corner and, over its lower right, a rounded badge in the
plug-in's own colour holding a white glyph for what the application does.
The designer derives the greyed icon of an unavailable plug-in itself, so
each badge's colour is dark enough for its white glyph to read in grey too.

Run it from anywhere; it writes each plug-in's image where its resource
file expects it. With --preview <file.png> it also writes a sheet of every
icon at four times their size, colour above and greyed (as the designer
greys them) below, to look at. Pure Python (the PNG writer and rasteriser
of the element catalogue's images).
"""
import importlib.util
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location(
    "catalogue_images", os.path.join(HERE, "..", "designer", "resourcesmgr", "images", "make-images.py"))
CAT = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(CAT)

SIZE = 32
PAPER = (250, 250, 250, 255)
EDGE = (120, 130, 145, 255)
TEXT = (190, 196, 205, 255)
WHITE = (255, 255, 255, 255)

# Centre of the badge; glyphs are drawn around it within about 6 units.
CX, CY = 21.5, 21.5


def poly(points, colour=WHITE):
    return ("poly", [(CX + x, CY + y) for x, y in points], colour)


def circle(x, y, r, colour=WHITE):
    return ("circle", (CX + x, CY + y, r), colour)


def ring(x, y, r, w, colour=WHITE):
    return ("ring", (CX + x, CY + y, r, w), colour)


def box(x0, y0, x1, y1, colour=WHITE):
    return poly([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], colour)


def bar(x0, y0, x1, y1, w, colour=WHITE):
    """A bar of width w from (x0, y0) to (x1, y1)."""
    dx, dy = x1 - x0, y1 - y0
    n = math.hypot(dx, dy) or 1.0
    ox, oy = -dy / n * w / 2, dx / n * w / 2
    return poly([(x0 + ox, y0 + oy), (x1 + ox, y1 + oy), (x1 - ox, y1 - oy), (x0 - ox, y0 - oy)], colour)


def page():
    """The document behind the badge: a folded corner and a few lines of text."""
    x0, y0, x1, y1, fold = 3, 2, 23, 29, 6
    return [("poly", [(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)], EDGE),
            ("poly", [(x0 + 1.2, y0 + 1.2), (x1 - fold - 0.5, y0 + 1.2), (x1 - 1.2, y0 + fold + 0.5),
                      (x1 - 1.2, y1 - 1.2), (x0 + 1.2, y1 - 1.2)], PAPER),
            ("poly", [(x1 - fold, y0), (x1 - fold, y0 + fold), (x1, y0 + fold)], EDGE)] + [
        ("poly", CAT.rect(6.5, y, 6.5 + w, y + 1.6), TEXT) for y, w in ((8, 9), (11.5, 12), (15, 6))]


def badge(colour):
    return [("poly", CAT.rounded(11.5, 11.5, 31.5, 31.5, 4.5), WHITE),
            ("poly", CAT.rounded(13, 13, 30, 30, 3.5), colour)]


def gear(colour):
    teeth = []
    for k in range(8):
        a = math.radians(45 * k)
        s, c = math.sin(a), math.cos(a)
        teeth.append(poly([(-1.3 * c - 3.5 * s, -1.3 * s + 3.5 * c), (1.3 * c - 3.5 * s, 1.3 * s + 3.5 * c),
                           (1.1 * c - 6.2 * s, 1.1 * s + 6.2 * c), (-1.1 * c - 6.2 * s, -1.1 * s + 6.2 * c)]))
    return teeth + [circle(0, 0, 4.6), circle(0, 0, 1.9, colour)]


# One glyph per application, drawn white on the badge (the badge colour
# where it cuts into the glyph).
GLYPHS = {
    # turns page descriptions into finished documents: a funnel
    "funnel": lambda c: [poly([(-5.5, -5), (5.5, -5), (1.2, 0.5), (1.2, 5.5), (-1.2, 5.5), (-1.2, 0.5)])],
    # vector drawing: a pen nib
    "nib": lambda c: [poly([(0, -6), (4.8, 0), (1.8, 5.5), (-1.8, 5.5), (-4.8, 0)]),
                      bar(0, -1, 0, 3.2, 1.1, c), circle(0, -1.2, 1.3, c)],
    # page layout: frames on a spread
    "layout": lambda c: [box(-5.5, -5.5, -0.8, 5.5), box(0.8, -5.5, 5.5, -0.8), box(0.8, 0.8, 5.5, 5.5)],
    # layout run unattended: racked units
    "rack": lambda c: [box(-5.5, -5.5, 5.5, -2.2), box(-5.5, -1.6, 5.5, 1.6), box(-5.5, 2.2, 5.5, 5.5)]
    + [circle(3.4, y, 0.8, c) for y in (-3.85, 0, 3.85)],
    # image editing: a landscape under a sun
    "picture": lambda c: [poly([(-6, 5), (-1.8, -1.5), (0.8, 2.2), (2.6, 0), (6, 5)]), circle(2.6, -3.6, 2)],
    # document processing: a gear
    "gear": gear,
    # automatic optimising: a lightning flash
    "flash": lambda c: [poly([(1.5, -6.5), (-4.5, 1), (-0.5, 1), (-1.5, 6.5), (4.5, -1), (0.5, -1)])],
    # running recorded workflows: a play sign
    "play": lambda c: [poly([(-3.5, -5.5), (5.5, 0), (-3.5, 5.5)])],
    # checking files before output: a check mark
    "check": lambda c: [poly([(-6, 0), (-3.8, -2.2), (-1.5, 0.2), (4, -5.3), (6.2, -3.1), (-1.5, 4.6)])],
    # enhancing documents: a four-pointed spark
    "spark": lambda c: [poly([(0, -6.5), (1.6, -1.6), (6.5, 0), (1.6, 1.6), (0, 6.5), (-1.6, 1.6),
                              (-6.5, 0), (-1.6, -1.6)])],
    # reworking the layers of a document: two stacked sheets
    "layers": lambda c: [poly([(0, -6), (6, -2.5), (0, 1), (-6, -2.5)]),
                         poly([(-6, 1.2), (0, 4.7), (6, 1.2), (6, 3), (0, 6.5), (-6, 3)])],
    # inspecting files on a preflight helper: a magnifier
    "lens": lambda c: [ring(-1.2, -1.2, 4.6, 2), bar(1.8, 1.8, 5.6, 5.6, 2.6)],
}

# Image file (from this folder), badge colour, glyph.
ICONS = [
    ("dvDistiller/resources/DistillerColor.png", (200, 55, 50, 255), "funnel"),
    ("dvIllustrator/resources/IllustratorColor.png", (214, 112, 20, 255), "nib"),
    ("dvInDesign/resources/InDesignColor.png", (192, 45, 112, 255), "layout"),
    ("dvInDesignServer/resources/InDesignServerColor.png", (135, 52, 140, 255), "rack"),
    ("dvPhotoshop/resources/PhotoshopColor.png", (45, 82, 178, 255), "picture"),
    ("dvAcrobat/resources/images/Color.png", (28, 118, 182, 255), "gear"),
    ("tlPDFAutoOptimizer/resources/images/Color.png", (52, 145, 72, 255), "flash"),
    ("dvAutomator/images/pic_AutomatorColor.png", (92, 70, 172, 255), "play"),
    ("dvFlightCheck/images/pic_FlightCheckColor.png", (18, 130, 124, 255), "check"),
    ("dvPDFEnhancer/images/pic_PDFEnhancerColor.png", (190, 140, 10, 255), "spark"),
    ("dvRADOzi/images/pic_RADoziColor.png", (84, 99, 120, 255), "layers"),
    ("dvPalloxServer/images/pic_PalloxServerColor.png", (150, 92, 48, 255), "lens"),
]


def grayed(pixels):
    """The designer's grey form of an icon: weighted luminance, alpha kept."""
    out = []
    for r, g, b, a in pixels:
        v = (11 * r + 16 * g + 5 * b) >> 5
        out.append((v, v, v, a))
    return out


def preview(path, images, scale=4, gap=8):
    """Every icon magnified, colour row above the greyed row, on light grey."""
    cell = SIZE * scale + gap
    width, height = gap + cell * len(images), gap + cell * 2
    sheet = [(236, 236, 236, 255)] * (width * height)
    for n, pixels in enumerate(images):
        for row, image in enumerate((pixels, grayed(pixels))):
            for y in range(SIZE * scale):
                for x in range(SIZE * scale):
                    r, g, b, a = image[(y // scale) * SIZE + x // scale]
                    i = (gap + row * cell + y) * width + gap + n * cell + x
                    br, bg, bb, _ = sheet[i]
                    sheet[i] = (round((r * a + br * (255 - a)) / 255), round((g * a + bg * (255 - a)) / 255),
                                round((b * a + bb * (255 - a)) / 255), 255)
    CAT.png(path, width, height, sheet)


def main():
    images = []
    for name, colour, glyph in ICONS:
        pixels = CAT.render(SIZE, page() + badge(colour) + GLYPHS[glyph](colour))
        CAT.png(os.path.join(HERE, name), SIZE, SIZE, pixels)
        images.append(pixels)
        print(name)
    if len(sys.argv) == 3 and sys.argv[1] == "--preview":
        preview(sys.argv[2], images)


if __name__ == "__main__":
    main()
