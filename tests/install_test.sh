#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds the consumer project against it with the
# CMake package and with pkg-config, runs both, and runs the installed tool, which must find the
# installed module by itself. Then builds the consumer with the source tree added by
# add_subdirectory: it must get the module and nothing else, and none of our flags (warnings or,
# when asked for, sanitizers) on its own C and C++ sources.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'Compressor_*' -type f | head -n 1)")

cmake -S "$source/tests/consumer" -B "$prefix/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer-build" >/dev/null
LD_LIBRARY_PATH=$libdir "$prefix/consumer-build/consumer"
LD_LIBRARY_PATH=$libdir "$prefix/consumer-build/consumer_cpp"

pc=$(find "$prefix" -name xelo-compressor.pc)
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs xelo-compressor)
# The module's name has no "lib" prefix, so the loader cache does not index it: the host finds
# it through an rpath from the package's libdir variable, as the README says.
rpath=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=libdir xelo-compressor)
cc -std=c99 -Wall -Werror "$source/tests/consumer/consumer.c" $flags -Wl,-rpath,"$rpath" \
   -o "$prefix/consumer-pc"
"$prefix/consumer-pc"

# The HDF5 filter plug-in sits in a folder of its own, since HDF5 tries every library in a
# plug-in folder, and finds the module in the library folder through its rpath; HDF5 loads it
# from there and codes a dataset with it.
plugin=$(find "$prefix" -name 'libh5xelo.so')
if [[ -n $plugin ]]; then
  plugin_dir=$(dirname "$plugin")
  others=$(find "$plugin_dir" -mindepth 1 ! -name libh5xelo.so)
  [[ $plugin_dir != "$libdir" && -z $others ]] || {
    echo "plug-in $plugin is not in a folder of its own: ${others:-beside the module}"; exit 1; }
  module=$(ldd "$plugin" | sed -n 's/^[[:space:]]*Compressor_[^ ]* => \(.*\) (0x.*/\1/p')
  [[ -n $module && $(realpath "$(dirname "$module")") == $(realpath "$libdir") ]] || {
    echo "plug-in does not find the installed module"; ldd "$plugin"; exit 1; }
  if /usr/bin/python3 -c 'import h5py' 2>/dev/null; then
    HDF5_PLUGIN_PATH=$plugin_dir /usr/bin/python3 -c '
import sys, h5py, numpy as np
values = np.arange(-5000, 5000, dtype="<i2")
with h5py.File(sys.argv[1], "w") as f:
    f.create_dataset("x", data=values, chunks=(1000,), compression=int(sys.argv[2]))
with h5py.File(sys.argv[1], "r") as f:
    assert f["x"].id.get_create_plist().get_filter(0)[0] == int(sys.argv[2])
    assert (f["x"][...] == values).all()
' "$prefix/plugin.h5" "$(sed -n 's/^XELO_HDF5_FILTER_ID:STRING=//p' "$build/CMakeCache.txt")"
  fi
fi

"$prefix/bin/xelo" bench --values 1000 --rounds 1 | head -n 1
embedded=$prefix/embedded-build
cmake -S "$source/tests/consumer" -B "$embedded" -DXELO_SOURCE_DIR="$source" \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_C_FLAGS=-Werror -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build "$embedded" >/dev/null
"$embedded/consumer"
"$embedded/consumer_cpp"
extra=$(cd "$embedded" && find . -type f -perm -u+x ! -name consumer ! -name consumer_cpp \
        ! -name 'Compressor_*' ! -name '*.so*' ! -path '*/CMakeFiles/*' | head -n 5)
[[ -z $extra ]] || { echo "an embedding build made more than the module: $extra"; exit 1; }
[[ ! -e $embedded/xelo/CTestTestfile.cmake ]] || { echo "an embedding build got our tests"; exit 1; }
# Our warnings, and our sanitizers when the parent asks us for them, stay on our own targets:
# the compile commands of the host's C and C++ sources, and its programs' link lines, carry none.
check_host_flags() {
  cmake -DCOMMANDS="$1/compile_commands.json" -DHOST_SOURCE_DIR="$source/tests/consumer" \
        -P "$source/tests/consumer/check_flags.cmake"
  for link in "$1"/CMakeFiles/consumer*.dir/link.txt; do
    [[ -f $link && $(<"$link") != *-fsanitize* ]] || {
      echo "our sanitizer flags reached the host's link line: $link"; exit 1; }
  done
}
check_host_flags "$embedded"
sanitized=$prefix/embedded-sanitize-build
cmake -S "$source/tests/consumer" -B "$sanitized" -DXELO_SOURCE_DIR="$source" \
      -DXELO_SANITIZE=address,undefined -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
grep -q -- '-fsanitize=address,undefined' "$sanitized/compile_commands.json" || {
  echo "the sanitized embedding build did not sanitize our own targets"; exit 1; }
check_host_flags "$sanitized"

echo "install: installed header, module, tool, HDF5 plug-in, CMake package and pkg-config file all work; an embedding build gets the module only"
