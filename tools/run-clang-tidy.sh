#!/usr/bin/env bash
# Runs clang-tidy with the project's chosen checks (.clang-tidy) over the library, the tool, the
# code the hosts share, the file layer, the examples and the HDF5 plug-in, and fails on any finding.
# Needs a build configured with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON. Usage: tools/run-clang-tidy.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/run-clang-tidy.sh BUILD_DIR}
[[ -f $build/compile_commands.json ]] || { echo "no $build/compile_commands.json" >&2; exit 2; }
# The file layer's sources from its one list (file/layer.json), which its build reads too.
mapfile -t file_layer < <(/usr/bin/python3 -c '
import json
for s in json.load(open("file/layer.json"))["sources"]:
    print("file/" + s)')
files=(src/api/*.cpp src/codec/*.cpp src/codec/*/*.cpp src/compressor/*.cpp common/*.c common/*.cpp
       "${file_layer[@]}" cli/*.cpp examples/*.c hdf5/*.c)
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet 2> >(grep -v 'warnings\? generated' >&2)
echo "clang-tidy: ${#files[@]} files, no findings"
