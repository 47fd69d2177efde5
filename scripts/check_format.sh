#!/usr/bin/env bash
# Checks C++ sources against the committed .clang-format (clang-format 14).
#   scripts/check_format.sh [FILE...]   the files given, or the list below
# Prints the files that differ from their formatted form and exits 1 if any.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Every C++ source and header of the engine, its tests, benchmarks and fuzz
# targets.
mapfile -t checked < <(git ls-files 'src/*.cpp' 'src/*.h' 'src/*.h.in' 'tests/*.cpp' 'tests/*.h' \
  'bench/*.cpp' 'fuzz/*.cpp' 'fuzz/*.h')
(($#)) && checked=("$@")

tool="$(command -v clang-format-14 || command -v clang-format || true)"
if [[ -z "$tool" ]]; then
  echo "check_format: clang-format 14 not found" >&2
  exit 2
fi

bad=0
for f in "${checked[@]}"; do
  if ! "$tool" --style=file "$f" | cmp -s - "$f"; then
    echo "not formatted: $f (clang-format -i $f)"
    bad=1
  fi
done
exit "$bad"
