#!/usr/bin/env bash
# Builds the names corpus: nine documents written with LibreOffice from the
# sources in src/ (HTML pages; every person and number in them invented): a
# municipal resolution (VISTOS, CONSIDERANDO, RESUELVO), a labour ruling
# with its parties, lawyers and witnesses, union minutes with an attendance
# table, a payroll in capitals with surname-first names, an official letter
# with addressee and signature blocks, a clinical admission form, a printed
# e-mail thread, an employment certificate, and a labour inspection report
# written after the detector (its first measure was taken before any change).
#   make_corpus.sh                  the text PDFs, <doc>.pdf, in this folder
#   make_corpus.sh --scans OUT_DIR  their scans, <doc>_scan.pdf, in OUT_DIR,
#                                   as tests/data/scans/make_scans.sh makes
#                                   them: 200 dpi grey picture, slight skew,
#                                   noise, JPEG, an image-only PDF
#   make_corpus.sh --corpus DIR ... the same for another corpus laid out
#                                   alike (DIR/src/<doc>.html, PDFs in DIR),
#                                   every page of DIR/src, in name order
# names.tsv lists, for each document, every name (a private person's or an
# official's, and the form it is written in) and every trap: words that name
# a street, place, institution, law, company, month or heading and must stay
# readable.
# Needs LibreOffice and fonts-liberation2 for the text PDFs; poppler-utils,
# ImageMagick 6 and Python 3 for the scans.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
scans_dir="$here/../scans"
docs=(resolucion sentencia acta planilla oficio ficha correo certificado informe)
if [[ "${1:-}" == --corpus ]]; then
  here="$(cd "${2:?usage: make_corpus.sh --corpus DIR [--scans OUT_DIR]}" && pwd)"
  shift 2
  docs=()
  for page in "$here"/src/*.html; do
    docs+=("$(basename "$page" .html)")
  done
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [[ "${1:-}" == --scans ]]; then
  out="${2:?usage: make_corpus.sh --scans OUT_DIR}"
  mkdir -p "$out"
  # A slight skew of its own for each sheet, as a feeder gives.
  angles=(0.6 -0.5 0.4 -0.7 0.3 -0.4 0.5 -0.6 0.4)
  for k in "${!docs[@]}"; do
    name="${docs[$k]}"
    pdftoppm -r 200 -gray "$here/$name.pdf" "$work/$name"
    pages=()
    for pgm in "$work/$name"-*.pgm; do
      jpg="${pgm%.pgm}.jpg"
      convert "$pgm" -background white -rotate "${angles[$((k % ${#angles[@]}))]}" -attenuate 0.2 +noise Gaussian \
        -colorspace Gray -quality 40 -density 200 -units PixelsPerInch "$jpg"
      pages+=("$jpg")
    done
    python3 "$scans_dir/jpeg_pdf.py" 200 "$out/${name}_scan.pdf" "${pages[@]}"
  done
  exit 0
fi

for name in "${docs[@]}"; do
  soffice --headless --infilter="HTML (StarWriter)" --convert-to pdf:writer_pdf_Export \
    --outdir "$work" "$here/src/$name.html" >/dev/null 2>&1
  mv "$work/$name.pdf" "$here/$name.pdf"
done
