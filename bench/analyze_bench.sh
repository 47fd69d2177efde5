#!/usr/bin/env bash
# Times `analyze` (all seven types) on two 300-page text PDFs against MuPDF's
# own text extraction (`mutool draw -F txt`), the floor for reading the
# text, and reports peak memory for 300 and 900 pages.
#   bench/analyze_bench.sh [ENGINE] [RUNS]
# Needs mupdf-tools and GNU time (Debian packages mupdf-tools, time).
set -euo pipefail
engine="${1:-build/xov-qel-engine}"
runs="${2:-5}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
types="RUT,correo,telefono,cuenta_bancaria,direccion,dato_sensible,qr"

bash "$here/make_corpus.sh" "$work/sparse.pdf" 300 0.3
bash "$here/make_corpus.sh" "$work/dense.pdf" 300 20
bash "$here/make_corpus.sh" "$work/dense900.pdf" 900 20

# Median wall seconds of RUNS runs (after one warm-up) of a command.
median() {
  local times=()
  "$@" >/dev/null 2>&1
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -o "$work/time" -f '%e' "$@" >/dev/null 2>/dev/null
    times+=("$(tail -1 "$work/time")")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
peak_kb() {
  /usr/bin/time -o "$work/time" -f '%M' "$@" >/dev/null 2>/dev/null
  tail -1 "$work/time"
}

printf '%-44s %8s\n' "command" "median s"
for doc in sparse dense; do
  f="$work/$doc.pdf"
  floor="$(median mutool draw -F txt -o /dev/null "$f")"
  bare="$(median "$engine" analyze --input "$f" --types "$types" --max-preview-pages 0)"
  prev="$(median "$engine" analyze --input "$f" --types "$types")"
  printf '%-44s %8s\n' "mutool draw -F txt ($doc)" "$floor"
  printf '%-44s %8s  (%.2fx the floor)\n' "analyze, no previews ($doc)" "$bare" \
    "$(awk -v a="$bare" -v b="$floor" 'BEGIN { print a / b }')"
  printf '%-44s %8s\n' "analyze, 12 previews ($doc)" "$prev"
done
printf 'peak RSS analyze dense 300 pages: %s KB\n' \
  "$(peak_kb "$engine" analyze --input "$work/dense.pdf" --types "$types")"
printf 'peak RSS analyze dense 900 pages: %s KB\n' \
  "$(peak_kb "$engine" analyze --input "$work/dense900.pdf" --types "$types")"
