#!/usr/bin/env bash
# Builds the module and its portable tests for other platforms through their presets (each with
# its toolchain file in cmake/toolchains) and runs them there: through qemu for other processors,
# natively for 32-bit x86, under wine for Windows. The sources come from the main build's lists.
# Usage: tools/check-platforms.sh [PLATFORM...]   (default: all of them)
#   aarch64-linux-gnu arm-linux-gnueabihf i686-linux-gnu s390x-linux-gnu x86_64-w64-mingw32
set -euo pipefail
cd "$(dirname "$0")/.."
platforms=("$@")
[[ ${#platforms[@]} -eq 0 ]] && platforms=(aarch64-linux-gnu arm-linux-gnueabihf i686-linux-gnu
                                           s390x-linux-gnu x86_64-w64-mingw32)
for platform in "${platforms[@]}"; do
  echo "-- $platform"
  cmake --preset "$platform" >/dev/null
  cmake --build --preset "$platform" -j "$(nproc)" >/dev/null
  ctest --preset "$platform" -j "$(nproc)" | tail -n 3
done
