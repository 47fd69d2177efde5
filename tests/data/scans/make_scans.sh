#!/usr/bin/env bash
# Builds the scanned test documents from the sources in src/ (HTML pages):
#   LibreOffice -> PDF -> 200 dpi grey picture -> slight skew, noise, JPEG
#   -> an image-only PDF ("<name>_scan.pdf"), and that scan passed through
#   a scanning desk's OCR ("<name>_ocr.pdf": the picture plus Tesseract's
#   invisible text, as `ocrmypdf -l spa` writes it).
# "carta_g4_ocr.pdf" is a copier's black-and-white scan of the letter: a
# 300 dpi 1-bit picture kept in CCITT G4 (a G4 TIFF embedded by img2pdf),
# with the same OCR layer. "carta_girada.pdf" holds the letter's scan twice,
# the picture unchanged but drawn upside down and then turned a quarter (a
# sheet fed the wrong way round); it needs only poppler-utils and Python
# ("carta_girada" as an argument makes it alone, from carta_scan.pdf, and
# so do "carta_copiadora" and "carta_debajo").
# "carta_copiadora.pdf" is the letter's scan as a copier makes it
# searchable: the same picture under an invisible layer of Helvetica words
# sized to each word's height (copier_layer.py); "carta_debajo.pdf" has that
# layer as ordinary text beneath the picture, which covers it.
# "carta_timbre.pdf" is the letter's scan with a court's signature stamp
# printed over it, two lines of small print at the foot of the page
# (src/timbre.fodt), laid over the page with qpdf as stamping tools do.
# "anexo_cedula.pdf" is a Writer letter whose second page is a picture of an
# identity card pasted at its size (src/anexo_cedula.fodt, the card drawn by
# src/cedula.py with Pillow). "recorte_cedula.pdf" is a Writer letter with
# the same card cropped to its top (src/recorte_cedula.fodt): LibreOffice
# writes the whole picture under a clip, so the cut-off number is in the file.
# "tachado_cedula.pdf" is a Draw page with the card and a black box drawn
# over its number, the way people black out a copy by hand
# (src/tachado_cedula.fodg): the number is still in the picture.
# Needs LibreOffice, poppler-utils, ImageMagick 6, Python 3 with Pillow,
# img2pdf, qpdf, ocrmypdf and fonts-liberation2; the tests only read the
# committed PDFs.
# Everyone and every number in the sources is invented.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# name:rotation in degrees; arguments pick some of them by name
docs=(carta:0.6 formulario:-0.5 planilla:0.4 ficha:-0.7)
for entry in "${docs[@]}"; do
  name="${entry%%:*}"
  angle="${entry##*:}"
  if (($#)) && [[ " $* " != *" $name "* ]]; then continue; fi
  soffice --headless --infilter="HTML (StarWriter)" --convert-to pdf:writer_pdf_Export --outdir "$work" \
    "$here/src/$name.html" >/dev/null 2>&1
  pdftoppm -r 200 -gray "$work/$name.pdf" "$work/$name"
  pages=()
  for pgm in "$work/$name"-*.pgm; do
    jpg="${pgm%.pgm}.jpg"
    convert "$pgm" -background white -rotate "$angle" -attenuate 0.2 +noise Gaussian \
      -colorspace Gray -quality 40 -density 200 -units PixelsPerInch "$jpg"
    pages+=("$jpg")
  done
  python3 "$here/jpeg_pdf.py" 200 "$here/${name}_scan.pdf" "${pages[@]}"
  ocrmypdf -q -l spa --output-type pdf --optimize 0 "$here/${name}_scan.pdf" \
    "$here/${name}_ocr.pdf"
done
if ! (($#)) || [[ " $* " == *" carta_g4 "* ]]; then
  soffice --headless --infilter="HTML (StarWriter)" --convert-to pdf:writer_pdf_Export --outdir "$work" \
    "$here/src/carta.html" >/dev/null 2>&1
  pdftoppm -r 300 -mono "$work/carta.pdf" "$work/g4"
  tiffs=()
  for pbm in "$work"/g4-*.pbm; do
    convert "$pbm" -background white -rotate 0.4 +repage -threshold 50% -compress Group4 \
      -density 300 -units PixelsPerInch "${pbm%.pbm}.tif"
    tiffs+=("${pbm%.pbm}.tif")
  done
  img2pdf -o "$work/carta_g4.pdf" "${tiffs[@]}"
  ocrmypdf -q -l spa --output-type pdf --optimize 0 "$work/carta_g4.pdf" "$here/carta_g4_ocr.pdf"
fi
if ! (($#)) || [[ " $* " == *" carta_girada "* ]]; then
  pdfimages -j "$here/carta_scan.pdf" "$work/carta"
  python3 "$here/jpeg_pdf.py" 200 "$here/carta_girada.pdf" "$work/carta-000.jpg:180" \
    "$work/carta-000.jpg:90"
fi
for entry in carta_copiadora: carta_debajo:under; do
  name="${entry%%:*}"
  if ! (($#)) || [[ " $* " == *" $name "* ]]; then
    pdfimages -j "$here/carta_scan.pdf" "$work/carta"
    (cd "$here" && python3 copier_layer.py 200 "$work/carta-000.jpg" "$here/$name.pdf" ${entry#*:})
  fi
done
if ! (($#)) || [[ " $* " == *" carta_timbre "* ]]; then
  soffice --headless --convert-to pdf:writer_pdf_Export --outdir "$work" "$here/src/timbre.fodt" \
    >/dev/null 2>&1
  qpdf "$here/carta_scan.pdf" --overlay "$work/timbre.pdf" -- "$here/carta_timbre.pdf"
fi
# A LibreOffice document with the card, from src/NAME.EXT through the PDF
# export FILTER: card_document NAME EXT FILTER.
card_document() {
  python3 "$here/src/cedula.py" "$work/cedula.png"
  cp "$here/src/$1.$2" "$work/"
  soffice --headless --convert-to "pdf:$3" --outdir "$work" "$work/$1.$2" >/dev/null 2>&1
  cp "$work/$1.pdf" "$here/$1.pdf"
}
for entry in anexo_cedula:fodt:writer_pdf_Export recorte_cedula:fodt:writer_pdf_Export \
  tachado_cedula:fodg:draw_pdf_Export; do
  IFS=: read -r name ext filter <<<"$entry"
  if ! (($#)) || [[ " $* " == *" $name "* ]]; then card_document "$name" "$ext" "$filter"; fi
done
# "licencia_scan.pdf" and "licencia_ocr.pdf": a medical-leave form
# (src/licencia.html) with a QR code whose verification link carries the
# worker's RUT (made by qrencode) and a Code 39 bar code with the
# professional's RUT (src/code39.py), scanned and passed through the
# copier's OCR as the documents above. Needs qrencode besides.
if ! (($#)) || [[ " $* " == *" licencia "* ]]; then
  cp "$here/src/licencia.html" "$work/"
  qrencode -l M -s 8 -m 4 -o "$work/licencia_qr.png" \
    'https://verificador.example.cl/licencia?rut=12345678-5&folio=4471-2026&codigo=7F3A9C21B8E4D605'
  python3 "$here/src/code39.py" 15324761-7 "$work/licencia_barras.png"
  soffice --headless --infilter="HTML (StarWriter)" --convert-to pdf:writer_pdf_Export --outdir "$work" \
    "$work/licencia.html" >/dev/null 2>&1
  pdftoppm -r 200 -gray "$work/licencia.pdf" "$work/licencia"
  convert "$work/licencia-1.pgm" -background white -rotate 0.5 -attenuate 0.2 +noise Gaussian \
    -colorspace Gray -quality 40 -density 200 -units PixelsPerInch "$work/licencia-1.jpg"
  python3 "$here/jpeg_pdf.py" 200 "$here/licencia_scan.pdf" "$work/licencia-1.jpg"
  ocrmypdf -q -l spa --output-type pdf --optimize 0 "$here/licencia_scan.pdf" "$here/licencia_ocr.pdf"
  # The sheet fed sideways: the picture itself turned a quarter clockwise,
  # on a landscape page (its bar code is read down the picture's columns).
  convert "$work/licencia-1.pgm" -background white -rotate 90.5 -attenuate 0.2 +noise Gaussian \
    -colorspace Gray -quality 40 -density 200 -units PixelsPerInch "$work/licencia-girada.jpg"
  python3 "$here/jpeg_pdf.py" 200 "$here/licencia_girada.pdf" "$work/licencia-girada.jpg"
fi
