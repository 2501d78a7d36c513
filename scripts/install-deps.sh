#!/usr/bin/env bash
# Installs what a purpose needs, with apt-get (Debian 12):
#   install-deps.sh           building and running libvelmora.so and velmora-play on Linux
#   install-deps.sh --bench   that, and what the benchmarks need
#   install-deps.sh --tests   that, and what every test needs (scripts/test.sh builds the
#                             benchmarks too, so this includes --bench)
# Safe to run again: with everything there it installs nothing and needs no root.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

usage() {
  echo "usage: install-deps.sh [--tests] [--bench]" >&2
  exit 2
}

# The build and velmora-play: compiler, CMake, Ninja, pkg-config, SDL2, libmpg123, FluidSynth
# and the GLib it reports through, and a General MIDI SoundFont.
packages=(g++ cmake ninja-build pkg-config libsdl2-dev libmpg123-dev libfluidsynth-dev
          libglib2.0-dev timgm6mb-soundfont)
bench=(libbenchmark-dev libopenal-dev lame valgrind)
tests=(
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev llvm          # the fuzz targets
  clang-format clang-tidy                # the house style
  lld                                    # an MSVC import library from the zip's Velmora.def
  sox lame                               # fixtures
  pulseaudio pulseaudio-utils            # a private sound server, and parec at its sink
  dpkg-dev file lintian                  # the Debian packages
  # the Windows builds (the posix-threads compilers only) under 32- and 64-bit Wine
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine32:i386 wine64
)
need_i386=false
for arg in "$@"; do
  case $arg in
    --bench) packages+=("${bench[@]}") ;;
    --tests) packages+=("${bench[@]}" "${tests[@]}"); need_i386=true ;;
    *) usage ;;
  esac
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++')

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null || true)
  if [ "$status" != installed ]; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed already"
  exit 0
fi

# Waits up to ten minutes for another apt-get or dpkg to finish instead of failing.
apt=(apt-get -o DPkg::Lock::Timeout=600)
add_i386=false
if $need_i386 && ! dpkg --print-foreign-architectures | grep -qx i386; then
  add_i386=true
fi

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo -- bash "$0" "$@"
  fi
  echo "install-deps: installing packages needs root, and there is no sudo. As root, run:" >&2
  if $add_i386; then
    echo "  dpkg --add-architecture i386" >&2
  fi
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

if $add_i386; then
  dpkg --add-architecture i386
fi
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
