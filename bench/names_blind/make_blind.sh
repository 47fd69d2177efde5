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
# ImageMagick 6 and Python 3 for the scans. The names corpus's script does
# the work, over this folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec bash "$here/../../tests/data/names/make_corpus.sh" --corpus "$here" "$@"
