#!/usr/bin/env bash
# Runs every test: the fuzz targets for a bounded time (side by side), the Debian packages, the
# Windows builds (32- and 64-bit) under Wine with their zips, the Linux backend's tests under
# ThreadSanitizer, the house style, and the native unit and backend tests with the address and
# undefined-behaviour sanitizers (last, so its summary closes the run). The benchmarks are
# built, not run: bench/README.md says how to run them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake --preset bench
cmake --build --preset bench -j "$jobs"

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j 4

cmake --preset packages
cmake --build --preset packages -j "$jobs"
ctest --preset packages

cmake --preset win32
cmake --build --preset win32 -j "$jobs"
ctest --preset win32

cmake --preset win64
cmake --build --preset win64 -j "$jobs"
ctest --preset win64

# The Linux backend's tests, its audio thread on SDL's dummy driver, under ThreadSanitizer.
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

cmake --preset test
cmake --build --preset test -j "$jobs"
# The house style (clang-format, clang-tidy) over the whole tree, on the test build's sources.
bash scripts/check-style.sh
ctest --preset test -j "$jobs"
