#!/usr/bin/env bash
# Builds and installs the package offline, as a user does, into fresh venvs that see Debian's
# python3-* packages: one whose package carries the module (the tests' venv), and one that finds
# the module in an installed library folder instead (checked here). The package is built from a
# copy, so the source tree stays clean.
# Usage: install.sh SOURCE_DIR MODULE_FILE WORK_DIR
set -euo pipefail
source=$1 module=$2 work=$3
python=/usr/bin/python3

rm -rf "$work"
mkdir -p "$work/src" "$work/libdir"
tar -C "$source/python" --exclude=build --exclude='*.egg-info' --exclude=_xelo.c --exclude=_file.cpp \
    --exclude=__pycache__ -cf - . | tar -C "$work/src" -xf -

install() {  # VENV, then settings for setup.py
  local venv=$1
  shift
  "$python" -m venv --system-site-packages "$venv"
  env XELO_SOURCE_DIR="$source" "$@" "$venv/bin/python" -m pip install --quiet \
      --no-build-isolation --no-index "$work/src"
}

cd "$work"
install "$work/venv" XELO_MODULE="$module"
cp "$module" "$work/libdir/"
install "$work/venv-libdir" XELO_LIBDIR="$work/libdir"
found=$(cd "$work" && "$work/venv-libdir/bin/python" -c 'import xelo; print(xelo.module_path)')
if [[ $found != "$work/libdir/"* ]]; then
  echo "the package without a module found $found, not the one in $work/libdir" >&2
  exit 1
fi
echo "installed: $work/venv carries the module; $work/venv-libdir found $found"
