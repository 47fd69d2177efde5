#!/usr/bin/env bash
# Installs what the engine needs from Debian 12, builds it, and then either
# runs the demo on the built-in sample document or the whole test suite.
#   scripts/setup.sh demo   install, build, fixture -> analyze -> redact
#   scripts/setup.sh test   install, build (with tests), run ctest
set -euo pipefail

mode="${1:-demo}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

packages=(
  build-essential cmake pkg-config
  libmupdf-dev libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev
  libjpeg62-turbo-dev libfreetype-dev libharfbuzz-dev zlib1g-dev
  libpcre2-dev libicu-dev nlohmann-json3-dev libqpdf-dev libhpdf-dev
  libqrencode-dev uuid-dev libdeflate-dev
  tesseract-ocr tesseract-ocr-spa tesseract-ocr-eng
)
if [[ "$mode" == test ]]; then
  packages+=(libgtest-dev libgmock-dev zbar-tools mupdf-tools)
fi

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
    cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release -DXOV_BUILD_TESTS=ON >/dev/null
    cmake --build build-test -j "$jobs"
    ctest --test-dir build-test --output-on-failure -j "$jobs"
    ;;
  *)
    echo "usage: scripts/setup.sh demo|test" >&2
    exit 2
    ;;
esac
