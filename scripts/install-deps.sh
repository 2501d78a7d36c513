#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need (Debian, as root).
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo -- bash "$0" "$@"
  fi
  echo "install-deps: run as root" >&2
  exit 1
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq

packages=(
  # native build and tests
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev llvm
  libgtest-dev libgmock-dev libbenchmark-dev
  # portable backend
  libsdl2-dev libmpg123-dev libfluidsynth-dev timgm6mb-soundfont
  # benchmark comparison only, and the leak check of the music's init and bye cycles
  libopenal-dev valgrind
  # fixtures
  sox lame
  # Windows cross build and its tests under Wine
  g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386
)
apt-get install -y -qq --no-install-recommends "${packages[@]}"
