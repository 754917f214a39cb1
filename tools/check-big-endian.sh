#!/usr/bin/env bash
# Builds the portable check for s390x (big-endian) with Debian's cross compiler and runs it under
# qemu's user-mode emulation. Usage: tools/check-big-endian.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-s390x}
mkdir -p "$out"
s390x-linux-gnu-g++ -std=c++20 -O2 -static -Wall -Wextra -Werror -DXELO_COMPRESSOR_BUILD \
  -Iinclude -Isrc -Itests \
  src/api/exports.cpp src/compressor/vlc_compressor.cpp src/codec/encoder.cpp src/codec/decoder.cpp \
  tests/reference_encoder.cpp tests/reference_decoder.cpp tests/portable_check.cpp \
  -o "$out/portable_check"
echo "target: $(file -b "$out/portable_check" | cut -d, -f1-2)"
qemu-s390x "$out/portable_check"
