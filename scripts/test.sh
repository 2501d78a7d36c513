#!/usr/bin/env bash
# Runs every test: the native unit and backend tests (with sanitizers), the Windows
# build under Wine, and the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake --preset test
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs"

cmake --preset win32
cmake --build --preset win32 -j "$jobs"
ctest --preset win32

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz

cmake --preset bench
cmake --build --preset bench -j "$jobs"
