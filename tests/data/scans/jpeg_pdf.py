"""Writes JPEG files, unchanged, as the pages of a PDF: one picture per page,
filling a page sized by the given resolution. A page named PAGE.jpg:180
draws its picture upside down, PAGE.jpg:90 turned a quarter counter-clockwise
on a page of the turned size (a sheet scanned the wrong way round, no /Rotate
to set it right). A file named twice is stored once.

usage: jpeg_pdf.py DPI OUT.pdf PAGE.jpg[:90|:180]...
"""
import struct
import sys


def jpeg_info(data):
    """Width, height and component count from the first SOF marker."""
    i = 2
    while i < len(data):
        if data[i] != 0xFF:
            raise ValueError("not a JPEG")
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h, data[i + 9]
        i += 2 + length
    raise ValueError("no frame header")


def main():
    dpi = float(sys.argv[1])
    out = sys.argv[2]
    objs = []  # bytes of objects 1..n

    def add(body):
        objs.append(body)
        return len(objs)

    catalog = add(b"")
    pages = add(b"")
    kids = []
    images = {}
    for arg in sys.argv[3:]:
        path, _, turn = arg.partition(":")
        data = open(path, "rb").read()
        w, h, comps = jpeg_info(data)
        if path not in images:
            cs = b"/DeviceGray" if comps == 1 else b"/DeviceRGB"
            images[path] = add(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d "
                               b"/ColorSpace %s /BitsPerComponent 8 /Filter /DCTDecode "
                               b"/Length %d >>\nstream\n" % (w, h, cs, len(data))
                               + data + b"\nendstream")
        img = images[path]
        pw, ph = w * 72.0 / dpi, h * 72.0 / dpi
        if turn == "180":
            content = b"q %.2f 0 0 %.2f %.2f %.2f cm /Im0 Do Q" % (-pw, -ph, pw, ph)
        elif turn == "90":
            content = b"q 0 %.2f %.2f 0 %.2f 0 cm /Im0 Do Q" % (pw, -ph, ph)
            pw, ph = ph, pw
        else:
            content = b"q %.2f 0 0 %.2f 0 0 cm /Im0 Do Q" % (pw, ph)
        cont = add(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %.2f %.2f] "
                        b"/Resources << /XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >>"
                        % (pages, pw, ph, img, cont)))
    objs[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % pages
    objs[pages - 1] = (b"<< /Type /Pages /Count %d /Kids [%s] >>"
                       % (len(kids), b" ".join(b"%d 0 R" % k for k in kids)))
    write_pdf(out, objs, catalog)


def write_pdf(out, objs, root):
    """Writes the bodies of objects 1..n as a PDF whose catalogue is `root`."""
    pdf = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, body in enumerate(objs, 1):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        pdf += b"%010d 00000 n \n" % off
    pdf += (b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n"
            % (len(objs) + 1, root, xref))
    open(out, "wb").write(pdf)


if __name__ == "__main__":
    main()
