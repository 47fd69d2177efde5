"""Writes a scanned page as a copier's searchable PDF: the JPEG picture,
unchanged, and over it an invisible text layer (render mode 3) of the words
Tesseract reads in it, each in Helvetica (not embedded), its size four fifths
of the word's box height, from the box's bottom left corner, stretched (Tz)
to the box's width. A copier sizes its font to the word that way; the
glyph boxes a reader makes of such a layer end short of the printed digits'
tops.

With "under", the layer is ordinary text drawn beneath the picture, which
covers it ("text under the page image", as some OCR writes it).

usage: copier_layer.py DPI PAGE.jpg OUT.pdf [under]
Needs Tesseract with its Spanish data, and Pillow with Liberation Sans
(Debian's fonts-liberation2, the metrics of Helvetica) for the widths.
"""
import subprocess
import sys

from PIL import ImageFont

from jpeg_pdf import jpeg_info, write_pdf

FONT = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
SIZE_OF_HEIGHT = 0.8


def words(jpeg):
    """(text, left, top, width, height) in pixels, for each word read."""
    tsv = subprocess.run(["tesseract", jpeg, "-", "-l", "spa", "tsv"], check=True,
                         capture_output=True, text=True).stdout
    for line in tsv.splitlines()[1:]:
        c = line.split("\t")
        if len(c) >= 12 and c[0] == "5" and c[11].strip():
            yield (c[11],) + tuple(int(v) for v in c[6:10])


def pdf_string(text):
    data = text.encode("cp1252", "replace")
    return b"(" + data.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)") + b")"


def main():
    dpi, jpeg, out = float(sys.argv[1]), sys.argv[2], sys.argv[3]
    under = sys.argv[4:] == ["under"]
    data = open(jpeg, "rb").read()
    w, h, comps = jpeg_info(data)
    k = 72.0 / dpi
    pw, ph = w * k, h * k
    metrics = ImageFont.truetype(FONT, 1000)
    picture = b"q %.2f 0 0 %.2f 0 0 cm /Im0 Do Q" % (pw, ph)
    ops = [] if under else [picture]
    for text, left, top, width, height in words(jpeg):
        size = SIZE_OF_HEIGHT * height * k
        em = metrics.getlength(text) / 1000
        if not em > 0 or not size > 0:
            continue
        tz = 100.0 * width * k / (em * size)
        ops.append(b"BT %d Tr /F1 %.2f Tf %.2f Tz 1 0 0 1 %.2f %.2f Tm %s Tj ET"
                   % (0 if under else 3, size, tz, left * k, ph - (top + height) * k,
                      pdf_string(text)))
    content = b"\n".join(ops + [picture] if under else ops)
    cs = b"/DeviceGray" if comps == 1 else b"/DeviceRGB"
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] /Resources << /XObject "
        b"<< /Im0 4 0 R >> /Font << /F1 6 0 R >> >> /Contents 5 0 R >>" % (pw, ph),
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s "
        b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % (w, h, cs, len(data))
        + data + b"\nendstream",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ]
    write_pdf(out, objs, 1)

if __name__ == "__main__":
    main()
