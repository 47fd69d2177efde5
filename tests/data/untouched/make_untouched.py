#!/usr/bin/env python3
"""Writes the documents of this folder, each with a page 1 to redact and
pages after it that a redaction of page 1 must leave as they look. Plain
Python, no PDF library. Run from anywhere: python3 make_untouched.py

glifos.pdf: page 1 holds "Titular 12.345.678-5" in Helvetica and, beside
it, "12345678" drawn in a Type 3 font whose glyphs have no advance (each a
dot), the way PSTricks draws its dots. Page 2 draws 4,500 such dots inside
a clipping path, Helvetica text cut by a clip, and a rectangle filled with
a tiling pattern whose cell draws a dot and a letter.

compartida.pdf: one picture with a soft mask (an XObject shared by every
page) drawn on pages 2 to 4, each time with its left half clipped away, so
that the redaction blanks what never shows, and beside it a second picture
that shows whole; page 1 holds the text to redact."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

HELV = b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>"


def stream(data, extra=b""):
    return (b"<<" + extra + b"/Length " + str(len(data)).encode() + b">>\nstream\n" + data
            + b"\nendstream")


def build(objects):
    """objects: list of bodies, object n is objects[n-1]; 1 is the catalogue."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += str(n).encode() + b" 0 obj\n" + body + b"\nendobj\n"
    start = len(out)
    out += b"xref\n0 " + str(len(objects) + 1).encode() + b"\n0000000000 65535 f \n"
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += (b"trailer\n<</Size " + str(len(objects) + 1).encode() + b"/Root 1 0 R>>\nstartxref\n"
            + str(start).encode() + b"\n%%EOF\n")
    return bytes(out)


def page(content_obj, resources):
    return (b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources " + resources
            + b"/Contents " + str(content_obj).encode() + b" 0 R>>")


def glifos():
    # 1 catalogue, 2 pages, 3-4 page objects, 5-6 contents, 7 Helvetica,
    # 8 Type 3 font, 9 the dot's procedure, 10 pattern.
    names = [b"one", b"two", b"three", b"four", b"five", b"six", b"seven", b"eight"]
    digits = b"".join(b"/" + n for n in names)
    procs = b"".join(b"/" + n + b" 9 0 R" for n in names + [b"b"])
    t3 = (b"<</Type/Font/Subtype/Type3/FontBBox[0 0 1000 1000]/FontMatrix[.001 0 0 .001 0 0]"
          b"/CharProcs<<" + procs + b">>/Encoding<</Type/Encoding/Differences[49 "
          + digits + b" 98/b]>>/FirstChar 49/LastChar 98/Widths["
          + b" ".join([b"0"] * 50) + b"]/Resources<<>>>>")
    dot = stream(b"0 0 0 0 0 0 d1 100 100 800 800 re f")
    p1 = (b"BT /F1 14 Tf 72 700 Td (Titular 12.345.678-5) Tj ET\n"
          b"BT /T3 12 Tf 300 700 Td [(1) -700 (2) -700 (3) -700 (4) -700 (5) -700 (6) -700"
          b" (7) -700 (8)] TJ ET\n")
    rows = []
    for r in range(45):
        items = b" ".join(b"(b) -1250" for _ in range(100))
        rows.append(b"BT /T3 4 Tf 40 " + str(320 + r * 6).encode() + b" Td [" + items + b"] TJ ET")
    p2 = (b"q 40 300 m 500 310 l 560 620 l 60 600 l h W n 0 0 1 rg\n" + b"\n".join(rows)
          + b"\nQ\n"
          b"q 72 200 150 30 re W n 0 g BT /F1 24 Tf 60 205 Td (Texto recortado) Tj ET Q\n"
          b"q /Pattern cs /P1 scn 300 80 200 100 re f Q\n")
    pattern = stream(b"0 0.5 0 rg BT /T3 10 Tf 2 2 Td (b) Tj ET 0 g BT /F1 8 Tf 10 10 Td (x) Tj ET",
                     b"/Type/Pattern/PatternType 1/PaintType 1/TilingType 1/BBox[0 0 20 20]"
                     b"/XStep 20/YStep 20/Resources<</Font<</F1 7 0 R/T3 8 0 R>>>>")
    res1 = b"<</Font<</F1 7 0 R/T3 8 0 R>>>>"
    res2 = b"<</Font<</F1 7 0 R/T3 8 0 R>>/Pattern<</P1 10 0 R>>>>"
    return build([
        b"<</Type/Catalog/Pages 2 0 R>>",
        b"<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>",
        page(5, res1), page(6, res2),
        stream(p1), stream(p2), HELV, t3, dot, pattern,
    ])


def compartida():
    # 1 catalogue, 2 pages, 3-6 page objects, 7-10 contents, 11 Helvetica,
    # 12 picture, 13 its soft mask, 14 the picture shown whole.
    w = h = 32
    rgb = bytes(v for y in range(h) for x in range(w)
                for v in ((x * 8) % 256, (y * 8) % 256, 128))
    alpha = bytes(255 if (x + y) % 7 else 128 for y in range(h) for x in range(w))
    picture = stream(rgb, b"/Type/XObject/Subtype/Image/Width 32/Height 32/ColorSpace/DeviceRGB"
                          b"/BitsPerComponent 8/SMask 13 0 R")
    mask = stream(alpha, b"/Type/XObject/Subtype/Image/Width 32/Height 32/ColorSpace/DeviceGray"
                         b"/BitsPerComponent 8")
    whole = stream(bytes((x * 32 + y * 16) % 256 for y in range(8) for x in range(8)),
                   b"/Type/XObject/Subtype/Image/Width 8/Height 8/ColorSpace/DeviceGray"
                   b"/BitsPerComponent 8")
    res = b"<</Font<</F1 11 0 R>>/XObject<</Im1 12 0 R/Im2 14 0 R>>>>"
    text = stream(b"BT /F1 14 Tf 72 700 Td (Titular 12.345.678-5) Tj ET\n")
    drawn = stream(b"q 250 300 150 200 re W n 300 0 0 200 100 300 cm /Im1 Do Q\n"
                   b"q 80 0 0 80 450 600 cm /Im2 Do Q\n"
                   b"BT /F1 12 Tf 72 100 Td (Figura compartida) Tj ET\n")
    return build([
        b"<</Type/Catalog/Pages 2 0 R>>",
        b"<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R 6 0 R]/Count 4>>",
        page(7, res), page(8, res), page(9, res), page(10, res),
        text, drawn, drawn, drawn, HELV, picture, mask, whole,
    ])


for name, data in (("glifos.pdf", glifos()), ("compartida.pdf", compartida())):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
