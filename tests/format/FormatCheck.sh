#!/usr/bin/env bash
# Every C and C++ file of the repository is laid out as the checked-in .clang-format says;
# prints the first differences and fails on drift. (Generated and third-party files are not
# in the repository.) Run from anywhere: the argument is the source tree.
set -euo pipefail
source_dir=${1:?source tree}
cd "$source_dir"
command -v clang-format >/dev/null || { echo "clang-format is not installed"; exit 1; }
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null ||
                     find . -name '*.c' -o -name '*.cpp' -o -name '*.h' | grep -v '^./build')
[ "${#files[@]}" -gt 0 ] || { echo "no source files found in $source_dir"; exit 1; }
if ! clang-format --dry-run -Werror "${files[@]}" 2>"${TMPDIR:-/tmp}/format-check.$$"; then
  head -40 "${TMPDIR:-/tmp}/format-check.$$"
  echo "Formatting drifts from .clang-format; apply it with: clang-format -i <file>"
  rm -f "${TMPDIR:-/tmp}/format-check.$$"
  exit 1
fi
rm -f "${TMPDIR:-/tmp}/format-check.$$"
echo "${#files[@]} files laid out as .clang-format says"
