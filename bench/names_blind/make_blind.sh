#!/usr/bin/env bash
# Builds the blind names corpus: five documents written with LibreOffice from
# the sources in src/ (HTML pages; every person and number in them invented)
# before the names detector and its lists were read, to measure it on text it
# was not written against: a municipal decree (VISTOS, CONSIDERANDO,
# DECRETO), a labour court ruling with its parties, lawyers, witnesses and
# judge, a school's letter to a parent, a hospital referral, and an HR table
# of workers in capitals, surname first.
#   make_blind.sh                  the text PDFs, <doc>.pdf, in this folder
#   make_blind.sh --scans OUT_DIR  their scans, <doc>_scan.pdf, in OUT_DIR:
#                                  200 dpi grey picture, slight skew, noise,
#                                  JPEG, an image-only PDF
# names.tsv lists, for each document, every name (a private person's or an
# official's, and the form it is written in) and every trap: words that name
# a street, place, institution, law, company, month or heading and must stay
# readable.
# Needs LibreOffice and fonts-liberation2 for the text PDFs; poppler-utils,
# ImageMagick 6 and Python 3 for the scans.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
docs=(decreto sentencia carta interconsulta nomina)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [[ "${1:-}" == --scans ]]; then
  out="${2:?usage: make_blind.sh --scans OUT_DIR}"
  mkdir -p "$out"
  angles=(0.5 -0.6 0.4 -0.3 0.6)
  for k in "${!docs[@]}"; do
    name="${docs[$k]}"
    pdftoppm -r 200 -gray "$here/$name.pdf" "$work/$name"
    pages=()
    for pgm in "$work/$name"-*.pgm; do
      jpg="${pgm%.pgm}.jpg"
      convert "$pgm" -background white -rotate "${angles[$k]}" -attenuate 0.2 +noise Gaussian \
        -colorspace Gray -quality 40 -density 200 -units PixelsPerInch "$jpg"
      pages+=("$jpg")
    done
    python3 "$here/../../tests/data/scans/jpeg_pdf.py" 200 "$out/${name}_scan.pdf" "${pages[@]}"
  done
  exit 0
fi

for name in "${docs[@]}"; do
  soffice --headless --infilter="HTML (StarWriter)" --convert-to pdf:writer_pdf_Export \
    --outdir "$work" "$here/src/$name.html" >/dev/null 2>&1
  mv "$work/$name.pdf" "$here/$name.pdf"
done
