#!/usr/bin/env bash
# Where `redact` spends its time: runs the engine with XOV_QEL_PHASES=1 on
# PDFs that each have a findings file beside them (a corpus folder holding
# NAME.pdf and findings/NAME.json, as the side-by-side corpus does) and
# prints, per document and mode, the CPU and wall seconds of every phase
# (the best of RUNS runs by total wall time) and the output size.
#   bench/redact_phases.sh ENGINE CORPUS_DIR [MODES] [RUNS] [NAME.pdf ...]
# MODES defaults to "estandar compacta maxima", RUNS to 3, the documents to
# every PDF of the folder that has findings.
set -euo pipefail
engine="${1:?usage: redact_phases.sh ENGINE CORPUS_DIR [MODES] [RUNS] [NAME.pdf ...]}"
corpus="${2:?usage: redact_phases.sh ENGINE CORPUS_DIR [MODES] [RUNS] [NAME.pdf ...]}"
modes="${3:-estandar compacta maxima}"
runs="${4:-3}"
shift $(($# < 4 ? $# : 4))
docs=("$@")
if ((${#docs[@]} == 0)); then
  for f in "$corpus"/*.pdf; do
    [[ -f "$corpus/findings/$(basename "${f%.pdf}").json" ]] && docs+=("$(basename "$f")")
  done
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for doc in "${docs[@]}"; do
  stem="${doc%.pdf}"
  for mode in $modes; do
    best=""
    best_wall=""
    for ((r = 0; r < runs; r++)); do
      XOV_QEL_PHASES=1 "$engine" redact --input "$corpus/$doc" --output-dir "$work/out" \
        --findings-json "$corpus/findings/$stem.json" --optimization "$mode" \
        >/dev/null 2>"$work/phases.txt"
      wall="$(awk '$2 == "total" { sub("wall=", "", $3); print $3 }' "$work/phases.txt")"
      if [[ -z "$best" ]] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then
        best_wall="$wall"
        best="$(cat "$work/phases.txt")"
      fi
    done
    size="$(stat -c %s "$work/out/${stem}_censurado.pdf")"
    printf '== %s %s (output %s bytes, input %s)\n' "$doc" "$mode" "$size" \
      "$(stat -c %s "$corpus/$doc")"
    printf '%s\n' "$best" | awk '$1 == "xov-phase" {
      sub("wall=", "", $3); sub("cpu=", "", $4); sub("n=", "", $5)
      printf "  %-26s cpu %8.3f  wall %8.3f  x%s\n", $2, $4, $3, $5 }'
  done
done
