#!/usr/bin/env python3
"""Writes the damaged and hostile PDFs of this folder. Plain Python, no PDF
library: each file is assembled object by object so that its damage is
exactly the one named. Run from anywhere: python3 make_damaged.py"""
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

FONT = b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>"


def stream(data, extra=b""):
    return b"<<" + extra + b"/Length " + str(len(data)).encode() + b">>\nstream\n" + data + b"\nendstream"


def build(objects, root=1, xref=True, trailer_extra=b""):
    """objects: list of bodies, object n is objects[n-1]."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += str(n).encode() + b" 0 obj\n" + body + b"\nendobj\n"
    start = len(out)
    if xref:
        out += b"xref\n0 " + str(len(objects) + 1).encode() + b"\n0000000000 65535 f \n"
        for off in offsets:
            out += b"%010d 00000 n \n" % off
    out += (b"trailer\n<</Size " + str(len(objects) + 1).encode() + b"/Root " + str(root).encode()
            + b" 0 R" + trailer_extra + b">>\nstartxref\n" + str(start).encode() + b"\n%%EOF\n")
    return bytes(out)


def text_page(parent=2, resources=b"<</Font<</F1 4 0 R>>>>", contents=5):
    return (b"<</Type/Page/Parent " + str(parent).encode() + b" 0 R/MediaBox[0 0 612 792]/Resources"
            + resources + b"/Contents " + str(contents).encode() + b" 0 R>>")


def simple(content, count=b"1", kids=b"[3 0 R]"):
    return [
        b"<</Type/Catalog/Pages 2 0 R>>",
        b"<</Type/Pages/Count " + count + b"/Kids" + kids + b">>",
        text_page(),
        FONT,
        stream(content),
    ]


HELLO = b"BT /F1 12 Tf 72 720 Td (Contacto: ana.perez@correo.cl RUT 12.345.678-5) Tj ET"


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    good = build(simple(HELLO))
    write("good.pdf", good)
    # A page tree that claims a negative count, and one that claims far more
    # pages than it holds.
    write("count_negative.pdf", build(simple(HELLO, count=b"-5")))
    write("count_huge.pdf", build(simple(HELLO, count=b"2147483647")))
    # Kids that lead back to the root of the page tree.
    cyc = simple(HELLO, kids=b"[3 0 R 2 0 R]", count=b"2")
    write("pages_cycle.pdf", build(cyc))
    # A page tree nested 5,000 levels deep with one page at the bottom.
    depth = 1000
    objs = [b"<</Type/Catalog/Pages 2 0 R>>"]
    first_node = 2
    for k in range(depth):
        n = first_node + k
        kid = n + 1
        parent = b"" if k == 0 else b"/Parent " + str(n - 1).encode() + b" 0 R"
        objs.append(b"<</Type/Pages/Count 1" + parent + b"/Kids[" + str(kid).encode() + b" 0 R]>>")
    page_num = first_node + depth
    objs.append(b"<</Type/Page/Parent " + str(page_num - 1).encode()
                + b" 0 R/MediaBox[0 0 612 792]/Resources<</Font<</F1 "
                + str(page_num + 1).encode() + b" 0 R>>>>/Contents " + str(page_num + 2).encode() + b" 0 R>>")
    objs.append(FONT)
    objs.append(stream(HELLO))
    write("pages_deep.pdf", build(objs))
    # A tiling pattern whose steps are next to zero: about 5e11 tiles.
    tile = stream(b"0 0 10 10 re f", b"/Type/Pattern/PatternType 1/PaintType 1/TilingType 1"
                  b"/BBox[0 0 10 10]/XStep 0.001/YStep 0.001/Resources<<>>")
    objs = simple(HELLO + b"\n/Pattern cs /P1 scn 0 0 612 792 re f")
    objs[2] = text_page(resources=b"<</Font<</F1 4 0 R>>/Pattern<</P1 6 0 R>>>>")
    objs.append(tile)
    write("tiling_zero_step.pdf", build(objs))
    # Broken cross-reference: offsets that point nowhere, and no xref at all.
    broken = bytearray(good)
    i = broken.index(b"xref\n0 6\n") + len(b"xref\n0 6\n") + 20
    broken[i:i + 10] = b"0000099999"
    write("xref_broken.pdf", bytes(broken))
    write("xref_missing.pdf", build(simple(HELLO), xref=False))
    # Truncations of a good file.
    write("truncated_half.pdf", good[: len(good) // 2])
    write("truncated_tail.pdf", good[:-30])
    # One page with the same e-mail 2,000 times.
    lines = [b"BT /F1 6 Tf"]
    for k in range(2000):
        x = 20 + (k % 4) * 145
        y = 780 - (k // 4) * 1.5
        lines.append(b"1 0 0 1 %d %.1f Tm (ana.perez@correo.cl) Tj" % (x, y))
    lines.append(b"ET")
    write("email_2000.pdf", _flate(simple, b"\n".join(lines)))
    # An approved text drawn 8,000 times off the page.
    lines = [b"BT /F1 10 Tf 72 720 Td (Documento) Tj ET BT /F1 10 Tf"]
    for k in range(8000):
        lines.append(b"1 0 0 1 %d %d Tm (12.345.678-5) Tj" % (700 + (k % 40) * 80, 20 + (k // 40) * 12))
    lines.append(b"ET")
    write("offpage_8000.pdf", _flate(simple, b"\n".join(lines)))
    # A page of 14,400 by 14,400 points (the largest PDF page).
    objs = simple(HELLO)
    objs[2] = objs[2].replace(b"[0 0 612 792]", b"[0 0 14400 14400]")
    write("page_huge.pdf", build(objs))

    # A content stream of ten million path operators in a 60 KB file: slow to
    # run, for the page deadline (XOV_QEL_PAGE_SECONDS).
    write("slow_content.pdf", _flate(simple, HELLO + b"\n" + b"0 0 m 1 1 l S\n" * 3000000))

    _hidden_pages(good)


def _hidden_pages(good):
    """Page trees that MuPDF cannot follow while the file still holds the
    pages: it opens them with no page (or fewer pages than the tree's kids),
    and a reader that rebuilds the tree its own way shows them."""
    def catalog(body):
        objs = simple(HELLO)
        objs[0] = body
        return build(objs)

    write("pages_missing.pdf", catalog(b"<</Type/Catalog>>"))
    write("pages_not_dict.pdf", catalog(b"<</Type/Catalog/Pages 7>>"))
    write("pages_in_array.pdf", catalog(b"<</Type/Catalog/Pages[2 0 R]>>"))
    write("pages_dangling.pdf", catalog(b"<</Type/Catalog/Pages 99 0 R>>"))
    write("pages_is_page.pdf", catalog(b"<</Type/Catalog/Pages 3 0 R>>"))
    write("pages_is_catalog.pdf", catalog(b"<</Type/Catalog/Pages 1 0 R>>"))
    # The page tree itself as the catalogue.
    write("root_is_pages.pdf", build(simple(HELLO), root=2))
    # A tree that counts no kid, and one that counts one of its two pages;
    # the second page holds the RUT again, away from the first page's areas.
    objs = simple(HELLO)
    objs[1] = b"<</Type/Pages/Count 0/Kids[]>>"
    write("pages_count_zero.pdf", build(objs))
    objs = simple(HELLO, kids=b"[3 0 R 6 0 R]")
    objs.append(text_page(contents=7))
    objs.append(stream(b"BT /F1 12 Tf 72 400 Td (RUT 12.345.678-5) Tj ET"))
    write("pages_count_short.pdf", build(objs))
    # An update whose cross-reference section names itself as the one
    # before it: MuPDF reads that section alone, which holds the catalogue
    # and not the page tree it names.
    write("prev_self.pdf", self_update(good))
    # The header, the catalogue and the page tree overwritten.
    head = bytearray(good)
    end = good.index(b"3 0 obj")
    head[0:end] = (b"\x00garbage" * end)[:end]
    write("head_mangled.pdf", bytes(head))
    # The same update with the keyword "stream" slipped in after the page's
    # dictionary, the offsets after it left as they were: MuPDF rebuilds the
    # cross-reference, its repair takes the font and the contents for the
    # page's stream data and reads an empty page, while a reader that
    # follows the file's offsets shows the text.
    update = self_update(good)
    at = update.index(b">>\nendobj", update.index(b"3 0 obj")) + 2
    write("page_stream.pdf", update[:at] + b"stream" + update[at:])
    # A page an editor deleted: no kid holds it any more. This one opens,
    # and what it showed never reaches a redacted copy.
    objs = simple(HELLO)
    objs.append(text_page(contents=7))
    objs.append(stream(b"BT /F1 12 Tf 72 400 Td (RUT 12.345.678-5) Tj ET"))
    write("page_deleted.pdf", build(objs))
    # Entries readers do not know: the page's contents under a mangled key
    # (the page shows nothing), and types misspelt everywhere (MuPDF reads
    # the page all the same).
    objs = simple(HELLO)
    objs[2] = objs[2].replace(b"/Contents", b"/Contens")
    write("page_key_mangled.pdf", build(objs))
    objs = simple(HELLO)
    objs[0] = b"<</Type/Catalogue/Pages 2 0 R>>"
    objs[1] = objs[1].replace(b"/Type/Pages", b"/Type/Paces")
    objs[2] = objs[2].replace(b"/Type/Page", b"/Type/Pag")
    write("types_mangled.pdf", build(objs))
    # A document that truly has no page.
    write("no_pages.pdf", build([b"<</Type/Catalog/Pages 2 0 R>>", b"<</Type/Pages/Count 0/Kids[]>>"]))


def self_update(base):
    """`base` with an update whose cross-reference section names itself as
    the one before it."""
    update = bytearray(base)
    at = len(update)
    update += b"1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n"
    xref = len(update)
    update += (b"xref\n0 2\n0000000000 65535 f \n%010d 00000 n \ntrailer\n<</Size 2/Root 1 0 R/Prev %d>>"
               b"\nstartxref\n%d\n%%%%EOF\n" % (at, xref, xref))
    return bytes(update)


def _flate(make, content):
    objs = make(content)
    data = zlib.compress(content, 9)
    objs[4] = stream(data, b"/Filter/FlateDecode")
    return build(objs)


if __name__ == "__main__":
    main()
