#!/usr/bin/env bash
# Fails if any tracked C or C++ file differs from what clang-format makes of it with the
# project's .clang-format, and names the files. Usage: tools/check-format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: no clang-format (tools/install-deps.sh --ci)" >&2; exit 2; }
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.hpp')
[[ ${#files[@]} -gt 0 ]] || { echo "check-format: no C or C++ files tracked" >&2; exit 2; }
if ! clang-format --dry-run --Werror "${files[@]}" 2>/dev/null; then
  clang-format --dry-run "${files[@]}" 2>&1 | grep -o '^[^:]*\.\(c\|h\|cpp\|hpp\):' | sort -u |
    sed 's/:$//; s/^/check-format: not formatted: /' >&2
  echo "check-format: run clang-format -i on the files above" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted as .clang-format says"
