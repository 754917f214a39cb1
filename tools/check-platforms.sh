#!/usr/bin/env bash
# Builds the module, its portable tests and (on Linux targets) the file layer's tests for other
# platforms through their presets (each with its toolchain file in cmake/toolchains) and runs
# them there: through qemu for other processors, natively for 32-bit x86, under wine for
# Windows. The sources come from the main build's lists.
# The platforms are the configure presets in CMakePresets.json that inherit "cross"; that file
# is the one list of them.
# Usage: tools/check-platforms.sh [PLATFORM...]   (default: all of them; --list names them)
set -euo pipefail
cd "$(dirname "$0")/.."
cross_presets() {
  /usr/bin/python3 -c '
import json
presets = json.load(open("CMakePresets.json"))["configurePresets"]
for p in presets:
    inherits = p.get("inherits", [])
    if "cross" in ([inherits] if isinstance(inherits, str) else inherits):
        print(p["name"])'
}
if [[ "${1:-}" == "--list" ]]; then cross_presets; exit 0; fi
platforms=("$@")
[[ ${#platforms[@]} -eq 0 ]] && mapfile -t platforms < <(cross_presets)
[[ ${#platforms[@]} -gt 0 ]] || { echo "no cross presets in CMakePresets.json" >&2; exit 2; }
for platform in "${platforms[@]}"; do
  echo "-- $platform"
  cmake --preset "$platform" >/dev/null
  cmake --build --preset "$platform" -j "$(nproc)" >/dev/null
  # wine makes its prefix on its first start, and programs started together then race to make
  # it (some fail with "chdir to .../server-..."): it is made once before the tests run.
  wine=$(grep -o '/[^ )]*/wine64' "cmake/toolchains/$platform.cmake" || true)
  if [[ -n "$wine" ]]; then
    WINEDEBUG=-all "$wine" wineboot --init >/dev/null 2>&1
    "$(dirname "$wine")/wineserver" -w
  fi
  ctest --preset "$platform" -j "$(nproc)" | tail -n 3
done
