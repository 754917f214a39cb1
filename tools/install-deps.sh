#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine, and nothing that is there already.
# Usage: tools/install-deps.sh [--ci]
#   --ci adds clang (sanitizers, libFuzzer), the s390x cross compiler with qemu for the big-endian
#   check, and the peer codecs the benchmark compares against.
set -euo pipefail

packages=(cmake make g++ libgtest-dev binutils valgrind pkg-config
          # the Python package, its Zarr and Dask tests, and the HDF5 filter plug-in with its tests
          cython3 python3-dev python3-numpy python3-setuptools python3-pip python3-venv
          python3-pytest python3-numcodecs python3-zarr python3-dask python3-distributed
          libhdf5-dev python3-h5py hdf5-tools
          # the tool's audio, and W64, RF64 and CAF inputs for its tests
          libsndfile1-dev sndfile-programs)
if [[ "${1:-}" == "--ci" ]]; then
  packages+=(clang libclang-rt-dev g++-s390x-linux-gnu qemu-user file
             libaec-dev libmseed-dev libzstd-dev liblz4-dev libflac-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
