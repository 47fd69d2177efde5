#!/usr/bin/env bash
# Checks C++ sources against the committed .clang-format (clang-format 14).
#   scripts/check_format.sh [FILE...]   the files given, or the list below
# Prints the files that differ from their formatted form and exits 1 if any.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Files already formatted; the lead widens this to src/, tests/ and bench/ after the merges.
checked=(
  bench/ocr_bench.cpp
  bench/redact_bench.cpp
  bench/scrub_bench.cpp
  src/app/detectors/pattern.h
  src/app/detectors/rut.cpp
  src/app/detectors/rut.h
  src/app/fixtures.cpp
  src/app/fixtures.h
  src/app/models.cpp
  tests/app/models_test.cpp
  src/app/mupdf.h
  src/app/ocr/service.h
  src/app/output_files.cpp
  src/app/output_files.h
  src/app/paths.cpp
  src/app/paths.h
  src/app/pdf_utils.cpp
  src/app/pdf_utils.h
  src/app/reports/audit.cpp
  src/app/reports/audit.h
  src/app/scrub.h
  src/app/security.cpp
  src/app/security.h
  src/app/unicode.h
  src/app/validation.cpp
  src/app/validation.h
  src/app/version.h.in
  src/cli/cli.h
  src/cli/main.cpp
  tests/app/pdf_utils_test.cpp
  tests/app/pipeline_redact_test.cpp
  tests/app/reports/audit_test.cpp
  tests/app/validation_test.cpp
  tests/support/annots.cpp
  tests/support/annots.h
  tests/support/leakcheck.cpp
  tests/support/leakcheck.h
  tests/support/pdf_extras.cpp
  tests/support/pdf_extras.h
  tests/support/support.h
)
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
