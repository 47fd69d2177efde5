"""Draws the front of an invented identity card, 85.6 x 54 mm at 300 dpi, as
a PNG file: python3 cedula.py OUT.png (needs Pillow and fonts-dejavu)."""
import sys

from PIL import Image, ImageDraw, ImageFont

FONTS = "/usr/share/fonts/truetype/dejavu/"


def font(size, bold=False):
    return ImageFont.truetype(FONTS + ("DejaVuSans-Bold.ttf" if bold else "DejaVuSans.ttf"), size)


card = Image.new("RGB", (1012, 638), (226, 236, 244))
draw = ImageDraw.Draw(card)
draw.rectangle([0, 0, 1012, 90], fill=(40, 70, 140))
draw.text((30, 20), "REPUBLICA DE CHILE  CEDULA DE IDENTIDAD", font=font(34, True), fill="white")
draw.rectangle([40, 130, 300, 460], fill=(150, 150, 150))  # the photograph
y = 130
for label, value in [("APELLIDOS", "ROJAS PIZARRO"), ("NOMBRES", "CAMILA FERNANDA"),
                     ("FECHA DE NACIMIENTO", "03 ABR 1991"), ("RUN", "16.866.024-3")]:
    draw.text((340, y), label, font=font(22), fill=(60, 60, 60))
    draw.text((340, y + 30), value, font=font(36, True), fill="black")
    y += 88
draw.text((40, 540), "NUMERO DOCUMENTO 512.345.678", font=font(26), fill="black")
card.save(sys.argv[1])
