#!/usr/bin/env bash
# Times `redact` in its three modes on two generated documents and reports
# wall time, peak memory (GNU time -v) and output size per mode, with
# `mutool clean -gggg -z` on the same input as the reference for a full
# rewrite.
#   - report: 300 Letter pages, 20 approved findings per page (6000), one
#     picture per page;
#   - manual: 400 pages with 60 hyperlinks each (24000 link annotations), one
#     approved finding per page.
# "maxima" on 100 and 600 report pages shows whether its peak memory depends
# on the page count. Two steps are also timed against their naive forms: the
# validation's search of 6000 texts (one pass against one search per text)
# and the removal of 24000 links (one pass against delete and re-read).
#   bench/redact_bench.sh [BUILD_DIR]
# BUILD_DIR holds xov-qel-engine and redact_bench (configure with
# -DXOV_BUILD_BENCH=ON). Needs GNU time and mupdf-tools.
set -euo pipefail
build="${1:-build}"
engine="$build/xov-qel-engine"
gen="$build/redact_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$gen" text "$work/report.pdf" "$work/report.json" 300 20
"$gen" links "$work/manual.pdf" "$work/manual.json" 400 60
"$gen" text "$work/report100.pdf" "$work/report100.json" 100 20
"$gen" text "$work/report600.pdf" "$work/report600.json" 600 20

# run LABEL OUTPUT_FILE COMMAND...: one row of the table.
run() {
  local label="$1" output="$2"
  shift 2
  rm -f "$output"
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/stdout.txt" 2>/dev/null
  local secs kb
  secs="$(awk -F': ' '/Elapsed \(wall clock\)/ {
    n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' \
    "$work/time.txt")"
  kb="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")"
  local size="-"
  [[ -f "$output" ]] && size="$(awk -v b="$(stat -c %s "$output")" 'BEGIN { printf "%.2f", b / 1048576 }')"
  printf '%-34s %8.2f %10.1f %10s\n' "$label" "$secs" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$size"
}

printf '%-34s %8s %10s %10s\n' "run" "seconds" "peak MB" "output MB"
for doc in report manual; do
  in="$work/$doc.pdf"
  printf '%-34s %8s %10s %10.2f\n' "$doc input" "" "" \
    "$(awk -v b="$(stat -c %s "$in")" 'BEGIN { print b / 1048576 }')"
  for mode in estandar compacta maxima; do
    out="$work/out-$doc-$mode"
    run "engine $mode" "$out/${doc}_censurado.pdf" \
      "$engine" redact --input "$in" --output-dir "$out" \
      --findings-json "$work/$doc.json" --optimization "$mode"
    grep -q '"ok": true' "$work/stdout.txt" || { cat "$work/stdout.txt"; exit 1; }
  done
  run "mutool clean -gggg -z" "$work/clean-$doc.pdf" mutool clean -gggg -z "$in" "$work/clean-$doc.pdf"
done
for pages in 100 600; do
  out="$work/out-$pages"
  run "engine maxima, $pages report pages" "$out/report${pages}_censurado.pdf" \
    "$engine" redact --input "$work/report$pages.pdf" --output-dir "$out" \
    --findings-json "$work/report$pages.json" --optimization maxima
done
"$gen" validate "$work/out-report-estandar/report_censurado.pdf" "$work/report.json"
"$gen" validate "$work/report.pdf" "$work/report.json"
"$gen" links-naive "$work/manual.pdf"
