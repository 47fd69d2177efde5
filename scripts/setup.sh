#!/usr/bin/env bash
# Installs what the engine needs from Debian 12, builds it, and then either
# runs the demo on the built-in sample document or the whole test suite.
#   scripts/setup.sh demo   install, build, fixture -> analyze -> redact
#   scripts/setup.sh test   install, build (with tests), run ctest
# and, for CI (.ci/run):
#   scripts/setup.sh sanitize   the test suite under ASan + UBSan (build-asan)
#   scripts/setup.sh format     the format check (scripts/check_format.sh)
#   scripts/setup.sh fuzz       the libFuzzer targets (build-fuzz), each run
#                               for a short time from its seeds in fuzz/corpus
set -euo pipefail

mode="${1:-demo}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

packages=(
  build-essential cmake pkg-config
  libmupdf-dev libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev
  libjpeg62-turbo-dev libfreetype-dev libharfbuzz-dev zlib1g-dev
  libpcre2-dev libicu-dev nlohmann-json3-dev libqpdf-dev libhpdf-dev libdeflate-dev
  libqrencode-dev uuid-dev libzbar-dev
  tesseract-ocr tesseract-ocr-spa tesseract-ocr-eng
)
case "$mode" in
  test | sanitize) packages+=(libgtest-dev libgmock-dev zbar-tools mupdf-tools poppler-utils qpdf) ;;
  format) packages=(clang-format-14) ;;
  fuzz) packages+=(clang-14 libfuzzer-14-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)"
  [[ "$status" == installed ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  sudo=""
  [[ "$(id -u)" == 0 ]] || sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

jobs="$(nproc 2>/dev/null || echo 2)"
case "$mode" in
  demo)
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DXOV_BUILD_TESTS=OFF >/dev/null
    cmake --build build -j "$jobs" >/dev/null
    bash scripts/demo.sh build/xov-qel-engine out
    ;;
  test)
    cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release -DXOV_BUILD_TESTS=ON \
      -DXOV_BUILD_BENCH=ON -DXOV_WERROR=ON >/dev/null
    cmake --build build-test -j "$jobs"
    ctest --test-dir build-test --output-on-failure -j "$jobs"
    ;;
  sanitize)
    # -O1 keeps the instrumented suite fast enough; any report fails its test.
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DXOV_BUILD_TESTS=ON -DXOV_SANITIZE=ON >/dev/null
    cmake --build build-asan -j "$jobs"
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
      UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
      ctest --test-dir build-asan --output-on-failure -j "$jobs"
    ;;
  format)
    bash scripts/check_format.sh
    ;;
  fuzz)
    # Each target starts from its committed seeds and writes what it finds
    # into build-fuzz/corpus, never into the seeds. A crash, a sanitizer
    # report, a leak, an input slower than 10 s or 2 GB of memory fails the
    # run and leaves the input in build-fuzz/artifacts.
    CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DXOV_BUILD_FUZZERS=ON \
      -DXOV_BUILD_TESTS=OFF >/dev/null
    targets=(findings_fuzzer tsv_fuzzer detectors_fuzzer)
    cmake --build build-fuzz -j "$jobs" --target "${targets[@]}" >/dev/null
    mkdir -p build-fuzz/artifacts
    for t in "${targets[@]}"; do
      mkdir -p "build-fuzz/corpus/$t"
      if ! "build-fuzz/$t" -max_total_time="${XOV_FUZZ_SECONDS:-30}" -max_len=4096 -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="build-fuzz/artifacts/$t-" \
        "build-fuzz/corpus/$t" "fuzz/corpus/$t" >"build-fuzz/$t.log" 2>&1; then
        tail -n 60 "build-fuzz/$t.log" >&2
        echo "$t failed; its input is in build-fuzz/artifacts" >&2
        exit 1
      fi
      echo "$t: $(grep -E '^Done ' "build-fuzz/$t.log" | tail -n 1)"
    done
    ;;
  *)
    echo "usage: scripts/setup.sh demo|test|sanitize|format|fuzz" >&2
    exit 2
    ;;
esac
