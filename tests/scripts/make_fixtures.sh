#!/usr/bin/env bash
# Makes the files the scripts load, in the directory given: a PCM wave, an MPEG Layer-3
# wave built around a lame-encoded stream, a MIDI file, a text file that is no wave, and FIFOs
# and a directory named as sound files.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"

# Little-endian numbers as raw bytes.
u16() { printf "$(printf '\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)))"; }
u32() { u16 $(($1 & 65535)); u16 $(($1 >> 16 & 65535)); }
# Big-endian, for MIDI.
b16() { printf "$(printf '\\%03o\\%03o' $(($1 >> 8 & 255)) $(($1 & 255)))"; }
b32() { b16 $(($1 >> 16 & 65535)); b16 $(($1 & 65535)); }

# 10 s of 16-bit stereo at 44100 Hz: 1764000 data bytes.
sox -n -r 44100 -c 2 -b 16 tone.wav synth 10 sine 440 gain -6

# An MP3 stream wrapped as RIFF/WAVE with format tag 85, its header declaring a rate:
# wrap_mp3 IN.mp3 RATE > OUT.wav
wrap_mp3() {
  local mp3_bytes pad
  mp3_bytes=$(stat -c %s "$1")
  pad=$((mp3_bytes & 1))
  printf 'RIFF'; u32 $((4 + 8 + 30 + 8 + mp3_bytes + pad)); printf 'WAVE'
  printf 'fmt '; u32 30
  u16 85; u16 2; u32 "$2"; u32 16000; u16 1; u16 0; u16 12  # WAVEFORMATEX
  u16 1; u32 2; u16 417; u16 1; u16 1393  # id MPEG, padding off, block, frames, codec delay
  printf 'data'; u32 "$mp3_bytes"
  cat "$1"
  if [ "$pad" -eq 1 ]; then printf '\000'; fi
}

# 2 s of the same, to MP3 at 128 kbit/s, then wrapped; and the same stream under a header that
# says 48000 Hz.
sox -n -r 44100 -c 2 -b 16 short.wav synth 2 sine 660 gain -6
lame --quiet --cbr -b 128 -t short.wav short.mp3
wrap_mp3 short.mp3 44100 > tone-mp3.wav
wrap_mp3 short.mp3 48000 > tone-mp3-48k.wav
rm -f short.wav short.mp3

# Format 0, one track, 96 ticks a quarter: one note of a quarter, then the end of the track.
{
  printf 'MThd'; b32 6; b16 0; b16 1; b16 96
  printf 'MTrk'; b32 12
  printf '\000\220\074\144'  # delta 0, note on C4
  printf '\140\200\074\100'  # delta 96, note off
  printf '\000\377\057\000'  # delta 0, end of track
} > tune.mid

echo 'not a wave file' > notwave.txt
rm -f missing.wav

# Files that are no regular files: a load must refuse them at once, not wait for a writer.
rm -rf pipe.wav pipe.mid folder.wav
mkfifo pipe.wav pipe.mid
mkdir folder.wav
