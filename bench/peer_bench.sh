#!/usr/bin/env bash
# The engine side by side with a plain PyMuPDF script doing the same jobs:
# runs the shared peer benchmark (its bench.sh, by default in ../shared/bench
# beside the repository) on a corpus built by its make_corpus.sh, then times
# two floors that it does not print:
#   - analyze without previews against `mutool draw -F txt` (MuPDF's bare
#     text extraction) on each document;
#   - the OCR pass of the scanned document against the sum of one
#     single-thread Tesseract run per page (same image, same arguments)
#     divided by the number of workers.
#   bench/peer_bench.sh ENGINE CORPUS_DIR
# Environment: PEER_BENCH (folder of bench.sh), PEER=0 to skip bench.sh and
# time only the two floors, XOV_QEL_THREADS (workers; default: the
# processors), and bench.sh's settings (DOCS, MODES, OCR=0, MIN_RUNS, ...).
# Needs hyperfine, mupdf-tools and tesseract.
set -euo pipefail
usage="usage: bench/peer_bench.sh ENGINE CORPUS_DIR"
engine="$(realpath "${1:?$usage}")"
corpus="$(cd "${2:?$usage}" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
peer="${PEER_BENCH:-$here/../../shared/bench}"
[[ -f "$peer/bench.sh" ]] || { echo "no bench.sh in $peer (set PEER_BENCH)" >&2; exit 2; }
workers="${XOV_QEL_THREADS:-$(nproc)}"
export OMP_THREAD_LIMIT=1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

[[ "${PEER:-1}" == 0 ]] || bash "$peer/bench.sh" "$engine" "$corpus"

docs="${DOCS:-$(tail -n +2 "$corpus/manifest.tsv" | cut -f1)}"
types="RUT,correo,telefono,cuenta_bancaria,direccion,dato_sensible,qr"
# Fastest of the runs (robust on a shared machine), in seconds.
fastest() { hyperfine -N --style none --warmup 1 --min-runs 5 --export-json "$work/h.json" "$@" \
  >/dev/null; python3 -c 'import json,sys
for r in json.load(open(sys.argv[1]))["results"]: print(min(r["times"]))' "$work/h.json"; }

echo "== analyze without previews against mutool draw -F txt ($workers workers)"
for doc in $docs; do
  f="$corpus/$doc"
  [[ "$doc" == exp_scan.pdf ]] && continue
  read -r bare floor < <(fastest \
    "$engine analyze --input $f --types $types --max-preview-pages 0" \
    "mutool draw -F txt -o /dev/null $f" | paste -sd' ')
  printf '%-22s engine %.3f s  mutool %.3f s  ratio %.2f\n' "$doc" "$bare" "$floor" \
    "$(python3 -c "print($bare / $floor)")"
done

scan="$corpus/exp_scan.pdf"
if [[ "${OCR:-1}" == 1 && -f "$scan" ]]; then
  echo "== OCR of exp_scan.pdf against single-thread Tesseract pages / $workers"
  pages="$(mutool info "$scan" | awk '/^Pages:/ {print $2}')"
  sum=0
  for ((p = 1; p <= pages; p++)); do
    mutool draw -q -r 144 -c rgb -o "$work/page-$p.png" "$scan" "$p"
    start="$(date +%s.%N)"
    tesseract "$work/page-$p.png" stdout --psm 6 -l spa+eng tsv >/dev/null 2>&1
    sum="$(python3 -c "print($sum + $(date +%s.%N) - $start)")"
  done
  ocr="$(fastest "$engine analyze --input $scan --types $types --ocr --max-preview-pages 0")"
  floor="$(python3 -c "print($sum / $workers)")"
  printf 'OCR pass: engine %.2f s  floor %.2f s (%d pages, %.2f s per page)  ratio %.2f\n' \
    "$ocr" "$floor" "$pages" "$(python3 -c "print($sum / $pages)")" \
    "$(python3 -c "print($ocr / $floor)")"
fi
