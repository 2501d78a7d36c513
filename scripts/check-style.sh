#!/usr/bin/env bash
# The house style: clang-format (.clang-format) on every C and C++ file git tracks, and
# clang-tidy's checks (.clang-tidy) on those of them that the test build compiles.
# `--changed BASE` looks only at the files changed since BASE. Needs build/test configured.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--changed" ]; then
  mapfile -t files < <(git diff --name-only --diff-filter=ACMR "${2:?--changed needs a base}" -- \
                         '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
fi
[ "${#files[@]}" -gt 0 ] || exit 0

clang-format --dry-run --Werror "${files[@]}"

database=build/test/compile_commands.json
mapfile -t compiled < <(for f in "${files[@]}"; do
  grep -qF "\"file\": \"$PWD/$f\"" "$database" && echo "$f"
done)
if [ "${#compiled[@]}" -gt 0 ]; then
  printf '%s\n' "${compiled[@]}" |
    xargs -P "$(nproc)" -n 4 clang-tidy -p build/test --quiet 2> >(grep -v "warnings generated" >&2)
fi
