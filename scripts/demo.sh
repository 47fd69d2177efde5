#!/usr/bin/env bash
# The engine's whole road on its built-in sample: write the synthetic
# fixture, analyse it with every finding type, approve every finding, redact
# it in the default mode, and print where the results are.
set -euo pipefail

engine="${1:-build/xov-qel-engine}"
out="${2:-out}"
mkdir -p "$out"

"$engine" --version
"$engine" fixture --output "$out/fixture.pdf" >/dev/null

types="RUT,correo,telefono,cuenta_bancaria,direccion,dato_sensible,qr"
analysis="$("$engine" analyze --input "$out/fixture.pdf" --types "$types" \
  --max-preview-pages 0 2>/dev/null)"
case "$analysis" in
  '{"ok": true'*) ;;
  *) echo "analyze failed: $analysis" >&2; exit 1 ;;
esac
# The findings array stands between "findings" and the (empty) previews; a
# reviewer approving everything turns every "pendiente" into "aprobado".
printf '%s\n' "$analysis" |
  sed -e 's/^.*"findings": \(\[.*\]\), "pagePreviews": \[\]}$/\1/' \
      -e 's/"status": "pendiente"/"status": "aprobado"/g' >"$out/findings.json"
count="$(grep -o '"status": "aprobado"' "$out/findings.json" | wc -l)"

result="$("$engine" redact --input "$out/fixture.pdf" --output-dir "$out" \
  --findings-json "$out/findings.json")"
case "$result" in
  '{"ok": true'*) ;;
  *) echo "redact failed: $result" >&2; exit 1 ;;
esac
pdf="$(printf '%s' "$result" | sed -e 's/.*"outputPdf": "\([^"]*\)".*/\1/')"
audit="$(printf '%s' "$result" | sed -e 's/.*"auditJson": "\([^"]*\)".*/\1/')"
echo "Hallazgos aprobados y censurados: $count"
echo "PDF censurado: $pdf"
echo "Informe de auditoria: $audit"
