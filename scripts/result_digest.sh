#!/usr/bin/env bash
# Digests of everything the engine writes for a fixed set of inputs, so that a
# change meant to keep behaviour can be checked byte for byte:
#   bash scripts/result_digest.sh build/xov-qel-engine > before.txt
#   ... change, rebuild ...
#   bash scripts/result_digest.sh build/xov-qel-engine | diff before.txt -
# Masked before hashing: the version-4 ids (file names, PDF ids), the
# audit's time stamp, and any absolute path of the scratch folder.
# Needs qpdf to join the multi-page document.
set -euo pipefail

engine="$(realpath "${1:-build/xov-qel-engine}")"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
types="RUT,correo,telefono,cuenta_bancaria,direccion,dato_sensible,qr"
# A fixed audit key, so that the audit's fingerprints are the same each run.
mkdir -p "$work/config/xov-qel-engine"
printf '%s' "digest-audit-key-digest-audit-k" >"$work/config/xov-qel-engine/audit.key"
export XDG_CONFIG_HOME="$work/config"

mask() {
  sed -E -e "s#$work#WORK#g" \
    -e 's/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}/UUID/g' \
    -e 's/[0-9a-f]{32}/HEX32/g' \
    -e 's/"(fecha_hora_procesamiento)": "[^"]*"/"\1": "TIME"/g' \
    -e 's/D:[0-9]{14}[^)]*\)/D:TIME)/g'
}
digest() { printf '%s %s\n' "$(mask <"$2" | sha256sum | cut -c1-16)" "$1"; }
# A PDF's bytes with its ids masked: /ID strings are random per run, and
# MuPDF writes each as hex or as a literal string depending on its bytes.
pdf_digest() {
  printf '%s %s\n' "$(perl -0777 -pe '
    my $s = qr/(?:<[0-9A-Fa-f]*>|\((?:\\.|[^\\)])*\))/s;
    s/\/ID\s*\[\s*$s\s*$s\s*\]/ID/g;
    s/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}/UUID/g;
    s/D:[0-9]{14}[^)]*\)/D:TIME)/g' "$2" | sha256sum | cut -c1-16)" "$1"
}

"$engine" fixture --output "$work/fixture.pdf" >"$work/fixture.json"
digest fixture.json "$work/fixture.json"
pdf_digest fixture.pdf "$work/fixture.pdf"
qpdf --empty --deterministic-id --pages "$work/fixture.pdf" \
  "$root/tests/data/layouts/carta.pdf" "$root/tests/data/layouts/tabla.pdf" \
  "$root/tests/data/layouts/qr.pdf" "$root/tests/data/scans/planilla_ocr.pdf" \
  -- "$work/multi.pdf"

for doc in fixture multi; do
  in="$work/$doc.pdf"
  "$engine" analyze --input "$in" --types "$types" >"$work/$doc.analyze.json" 2>/dev/null
  digest "$doc.analyze" "$work/$doc.analyze.json"
  "$engine" analyze --input "$in" --types "$types" --max-preview-pages 0 \
    2>/dev/null >"$work/$doc.findings-line.json"
  sed -e 's/^.*"findings": \(\[.*\]\), "pagePreviews": \[\]}$/\1/' \
    -e 's/"status": "pendiente"/"status": "aprobado"/g' \
    "$work/$doc.findings-line.json" >"$work/$doc.findings.json"
  "$engine" preview --input "$in" --page 1 >"$work/$doc.preview.json" 2>/dev/null
  digest "$doc.preview" "$work/$doc.preview.json"
  for mode in estandar compacta maxima; do
    out="$work/$doc-$mode"
    mkdir -p "$out"
    "$engine" redact --input "$in" --output-dir "$out" --optimization "$mode" \
      --findings-json "$work/$doc.findings.json" >"$work/$doc.$mode.json" 2>/dev/null
    digest "$doc.redact.$mode" "$work/$doc.$mode.json"
    for f in "$out"/*; do
      name="$(basename "$f" | mask)"
      case "$f" in
        *.pdf) pdf_digest "$doc.$mode/$name" "$f" ;;
        *) digest "$doc.$mode/$name" "$f" ;;
      esac
    done
  done
done
