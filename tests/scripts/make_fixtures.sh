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

# The same stream as ffmpeg wraps it (-c:a libmp3lame -f wav): a byte rate of 0 in its format
# block, a "fact" and a "LIST" chunk before the data.
wrap_mp3_ffmpeg() {
  local mp3_bytes pad
  mp3_bytes=$(stat -c %s "$1")
  pad=$((mp3_bytes & 1))
  printf 'RIFF'; u32 $((4 + 8 + 30 + 8 + 4 + 8 + 26 + 8 + mp3_bytes + pad)); printf 'WAVE'
  printf 'fmt '; u32 30
  u16 85; u16 2; u32 44100; u32 0; u16 1; u16 0; u16 12
  u16 1; u32 2; u16 1152; u16 1; u16 1393
  printf 'fact'; u32 4; u32 88200
  printf 'LIST'; u32 26; printf 'INFOISFT'; u32 14; printf 'Lavf59.27.100\000'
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
wrap_mp3_ffmpeg short.mp3 > tone-mp3-ffmpeg.wav
rm -f short.wav short.mp3

# A chunk of odd size before the data, with its pad byte behind it and, as some writers leave
# it, without: 16-bit mono at 8000 Hz, 400 bytes of silence.
odd_chunk_wave() {
  printf 'RIFF'; u32 $((4 + 24 + 8 + 3 + $1 + 8 + 400)); printf 'WAVE'
  printf 'fmt '; u32 16; u16 1; u16 1; u32 8000; u32 16000; u16 2; u16 16
  printf 'junk'; u32 3; printf 'abc'
  if [ "$1" -eq 1 ]; then printf '\000'; fi
  printf 'data'; u32 400
  head -c 400 /dev/zero
}
odd_chunk_wave 1 > odd-padded.wav
odd_chunk_wave 0 > odd-unpadded.wav

# A PCM wave whose format block says 0 bytes a second.
{
  printf 'RIFF'; u32 $((4 + 24 + 8 + 400)); printf 'WAVE'
  printf 'fmt '; u32 16; u16 1; u16 1; u32 8000; u32 0; u16 2; u16 16
  printf 'data'; u32 400
  head -c 400 /dev/zero
} > rate0.wav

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
