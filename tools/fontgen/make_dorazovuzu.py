#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Writes Velotact/dorazovuzu.ttf, the braille font of the on-screen simulator.

Every character of U+2800..U+28FF is one 2 x 4 cell: raised dots are solid
discs, the other positions thin rings, so the cell grid stays readable while
raised dots stand out. The output is byte-for-byte reproducible.

Usage: /usr/bin/python3 tools/fontgen/make_dorazovuzu.py [OUTPUT]
"""

import math
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._g_a_s_p import GASP_DOGRAY, GASP_SYMMETRIC_SMOOTHING
from fontTools.ttLib import newTable

FAMILY = "dorazovuzu"
VERSION = "1.000"

UNITS_PER_EM = 1000
ASCENT = 800
DESCENT = 200
ADVANCE = 600

# Dot centres: dots 1-2-3-7 down the left column, 4-5-6-8 down the right.
# Columns and rows share one pitch; the gap to the next cell is wider.
PITCH = 250
COLUMNS = (ADVANCE // 2 - PITCH // 2, ADVANCE // 2 + PITCH // 2)
ROWS = (700, 700 - PITCH, 700 - 2 * PITCH, 700 - 3 * PITCH)
DOT_CENTRES = {
    1: (COLUMNS[0], ROWS[0]), 2: (COLUMNS[0], ROWS[1]),
    3: (COLUMNS[0], ROWS[2]), 4: (COLUMNS[1], ROWS[0]),
    5: (COLUMNS[1], ROWS[1]), 6: (COLUMNS[1], ROWS[2]),
    7: (COLUMNS[0], ROWS[3]), 8: (COLUMNS[1], ROWS[3]),
}
RAISED_RADIUS = 95
RING_OUTER = 80
RING_INNER = 62

# A fixed date (2024-01-01) keeps the file identical from run to run.
TIMESTAMP = 3786825600


def circle(pen, cx, cy, radius, clockwise):
    """One closed quadratic contour: on-curve points every 45 degrees, off-curve
    points between them pushed out so that the curve touches the circle."""
    step = math.pi / 4
    reach = radius / math.cos(step / 2)
    sign = -1 if clockwise else 1

    def at(r, angle):
        return (round(cx + r * math.cos(angle)), round(cy + r * math.sin(angle)))

    pen.moveTo(at(radius, 0))
    for k in range(8):
        a = sign * k * step
        pen.qCurveTo(at(reach, a + sign * step / 2), at(radius, a + sign * step))
    pen.closePath()


def rectangle(pen, x0, y0, x1, y1, clockwise):
    points = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
    if not clockwise:
        points.reverse()
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()


def cell_glyph(cell):
    pen = TTGlyphPen(None)
    for dot in range(1, 9):
        cx, cy = DOT_CENTRES[dot]
        if cell & (1 << (dot - 1)):
            circle(pen, cx, cy, RAISED_RADIUS, clockwise=True)
        else:
            circle(pen, cx, cy, RING_OUTER, clockwise=True)
            circle(pen, cx, cy, RING_INNER, clockwise=False)
    glyph = pen.glyph()
    add_extent_markers(glyph)
    return glyph


def add_extent_markers(glyph):
    """Two single-point contours at opposite corners of the cell box. They draw
    nothing, but make every cell's ink box the whole cell, so that whoever sizes
    a window from the bounding box of a few blank cells gets room for all the
    dots and the gap between cells."""
    for x, y in ((0, -DESCENT), (ADVANCE, ASCENT)):
        glyph.coordinates.append((x, y))
        glyph.flags.append(1)
        glyph.endPtsOfContours.append(len(glyph.coordinates) - 1)
    glyph.numberOfContours = len(glyph.endPtsOfContours)


def notdef_glyph():
    pen = TTGlyphPen(None)
    rectangle(pen, 60, -100, ADVANCE - 60, 760, clockwise=True)
    rectangle(pen, 110, -50, ADVANCE - 110, 710, clockwise=False)
    return pen.glyph()


def empty_glyph():
    return TTGlyphPen(None).glyph()


def build(path):
    glyph_order = [".notdef", "space"] + ["uni%04X" % (0x2800 + c) for c in range(256)]
    glyphs = {".notdef": notdef_glyph(), "space": empty_glyph()}
    cmap = {0x20: "space"}
    for c in range(256):
        name = "uni%04X" % (0x2800 + c)
        glyphs[name] = cell_glyph(c)
        cmap[0x2800 + c] = name

    fb = FontBuilder(UNITS_PER_EM, isTTF=True)
    fb.font.recalcTimestamp = False
    fb.setupGlyphOrder(glyph_order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    metrics = {}
    for name in glyph_order:
        metrics[name] = (ADVANCE, getattr(glyphs[name], "xMin", 0))
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT)
    fb.setupNameTable({
        "familyName": FAMILY,
        "styleName": "Regular",
        "uniqueFontIdentifier": "%s-Regular-%s" % (FAMILY, VERSION),
        "fullName": FAMILY,
        "psName": FAMILY,
        "version": "Version " + VERSION,
        "description": "Eight-dot braille cells for the braille line simulator.",
    })
    fb.setupOS2(
        achVendID="NONE",
        fsType=0,
        usWeightClass=400,
        xAvgCharWidth=ADVANCE,
        sTypoAscender=ASCENT,
        sTypoDescender=-DESCENT,
        sTypoLineGap=0,
        usWinAscent=ASCENT,
        usWinDescent=DESCENT,
        ulUnicodeRange1=1 << 0,           # Basic Latin (the space)
        ulUnicodeRange3=1 << (82 - 64),   # Braille Patterns
        ulCodePageRange1=1 << 0,
        usFirstCharIndex=0x20,
        usLastCharIndex=0x28FF,
    )
    fb.setupPost(isFixedPitch=1, underlinePosition=-150, underlineThickness=50)
    fb.setupHead(unitsPerEm=UNITS_PER_EM, fontRevision=float(VERSION),
                 created=TIMESTAMP, modified=TIMESTAMP)
    fb.setupMaxp()

    gasp = newTable("gasp")
    gasp.gaspRange = {0xFFFF: GASP_DOGRAY | GASP_SYMMETRIC_SMOOTHING}
    fb.font["gasp"] = gasp

    fb.save(path)


def main(argv):
    if len(argv) > 2:
        sys.stderr.write(__doc__)
        return 2
    if len(argv) == 2:
        out = argv[1]
    else:
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        out = os.path.join(root, "Velotact", "dorazovuzu.ttf")
    build(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
