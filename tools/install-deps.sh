#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine, and nothing that is there already.
# Usage: tools/install-deps.sh [--ci]
#   --ci (or XELO_DEPS=ci in the environment, which lets CI run the README's commands as written
#   and still install once) adds clang (sanitizers, libFuzzer, clang-tidy, clang-format), the
#   cross compilers with qemu and wine for the other platforms (aarch64, armhf, i686 with its
#   runtime, s390x, Windows), the peer codecs the benchmark compares against, and the recordings
#   (alsa-utils' sounds) its file section codes.
set -euo pipefail

# (libgtest-dev brings googletest, the sources the cross builds build GoogleTest from.)
packages=(cmake make g++ libgtest-dev googletest binutils valgrind pkg-config
          # the tool's tests trace the order of its flushes
          strace
          # the Python package, its Zarr and Dask tests, and the HDF5 filter plug-in with its tests
          cython3 python3-dev python3-numpy python3-setuptools python3-pip python3-venv
          python3-pytest python3-numcodecs python3-zarr python3-dask python3-distributed
          libhdf5-dev python3-h5py hdf5-tools
          # the tool's audio, and W64, RF64 and CAF inputs for its tests
          libsndfile1-dev sndfile-programs
          # the file layer's CRC-32C, and the independent one its tests compare with
          libisal-dev python3-crc32c
          # xelo plot's pictures (cairo draws, FreeType sets the text in DejaVu Sans, libpng and
          # zlib pack the PNG), the tests that read them back, and the package's example that
          # draws an envelope
          libcairo2-dev libfreetype-dev libpng-dev zlib1g-dev fonts-dejavu-core python3-pil
          python3-matplotlib)
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
if [[ "${1:-}" == "--ci" || "${XELO_DEPS:-}" == "ci" ]]; then
  packages+=(clang libclang-rt-dev clang-tidy clang-format qemu-user file
             g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-s390x-linux-gnu
             g++-i686-linux-gnu libc6:i386 libstdc++6:i386 g++-mingw-w64-x86-64 wine64
             libaec-dev libmseed-dev libzstd-dev liblz4-dev libflac-dev alsa-utils)
  # The 32-bit x86 programs run natively, on the i386 runtime.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
  fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
