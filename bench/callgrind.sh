#!/bin/bash
# Instructions per voice per output frame, counted by callgrind over a fixed number of
# periods of each mixer set-up (repeatable where times are not):
#   bash bench/callgrind.sh [BUILD_DIR]
# Prints one line per set-up: engine, voices, channels, bits, step, instructions per voice-frame.
set -euo pipefail
build=${1:-build/bench}
bin=$build/bench/velmora_bench_mixer_periods
periods=20
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() {  # engine voices channels bits step
  local f=$out/cg.$$
  valgrind --tool=callgrind --callgrind-out-file="$f" \
      --toggle-collect='*renderPeriods*' "$bin" "$1" "$2" "$3" "$4" "$5" $periods >/dev/null 2>&1
  local ir
  ir=$(awk '/^summary:/ {print $2}' "$f")
  rm -f "$f"
  local format='%-9s voices %5d channels %d bits %2d step %.2f  %7.1f Ir/voice-frame\n'
  awk -v ir="$ir" -v n="$(($2 * periods * 480))" -v e="$1" -v v="$2" -v c="$3" -v b="$4" \
      -v s="$5" -v f="$format" 'BEGIN {printf f, e, v, c, b, s / 100, ir / n}'
}
for channels in 1 2; do
  for engine in portable avx2 sse4.1 plain linear bsinc24; do
    count $engine 512 $channels 16 95
  done
  for bits in 8 24 32; do count portable 512 $channels $bits 95; done
  for step in 50 120 150 190 250 380 400; do
    count portable 512 $channels 16 $step
    count linear 512 $channels 16 $step
  done
  for step in 150 190 380 400; do count portable 512 $channels 32 $step; done
done
