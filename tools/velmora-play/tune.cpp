/*
 * Synthesizes two sounds as 16-bit samples and assembles a small MIDI file in memory. The sounds
 * sum sine partials per sample and pass through toSample. makeTune collects events at absolute
 * ticks in any order, sorts them, and only then writes them as delta times, since both the deltas
 * and the track's length field depend on the finished sequence.
 */
#include "tune.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::play {
namespace {

// Clamping comes before scaling, so a loud sum saturates instead of overflowing; -1.0 maps to
// -32767.
std::int16_t toSample(double v) {
  return static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
}

struct Event {
  std::uint32_t tick;
  int order;  // note-offs before note-ons at the same tick
  std::string bytes;
};

// Writes seven bits per byte, highest group first, with the top bit set on all but the last: 384
// becomes 0x83 0x00. Zero still takes one byte, and five groups hold 32 bits.
void putVarLen(std::string& out, std::uint32_t value) {
  char groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<char>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out += static_cast<char>(groups[--n] | 0x80);
  out += groups[0];
}

void putBig(std::string& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string bytesOf(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

}  // namespace

std::vector<std::int16_t> makeChime() {
  constexpr double base = 660.0;
  struct Partial {
    double ratio, amplitude, decay;
  };
  constexpr Partial partials[] = {
      {1.0, 1.0, 1.1}, {2.01, 0.55, 0.7}, {3.0, 0.35, 0.45}, {4.17, 0.22, 0.3}, {5.43, 0.12, 0.2}};
  std::size_t frames = kDemoRate * 5 / 2;
  std::vector<std::int16_t> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / kDemoRate;
    // A 4 ms ramp from silence avoids a click at the start.
    double attack = std::min(1.0, t / 0.004);
    double v = 0;
    for (const Partial& p : partials) {
      v += p.amplitude * std::exp(-t / p.decay) *
           std::sin(2 * std::numbers::pi * base * p.ratio * t);
    }
    // The amplitudes add up to 2.24, so 0.3 keeps the peak under 0.68 and the clamp is not
    // reached.
    samples[i] = toSample(0.3 * attack * v);
  }
  return samples;
}

std::vector<std::int16_t> makeLoopTone() {
  std::vector<std::int16_t> samples(kDemoRate);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    double t = static_cast<double>(i) / kDemoRate;
    double v = std::sin(2 * std::numbers::pi * 220 * t) +
               0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
               0.15 * std::sin(2 * std::numbers::pi * 660 * t);
    samples[i] = toSample(0.3 * v);
  }
  return samples;
}

std::string makeTune(int bars) {
  bars = std::clamp(bars, 1, kTuneBars);
  constexpr std::uint32_t division = 384;  // ticks per quarter note
  std::vector<Event> events;
  events.push_back(
      {0, 0, bytesOf({0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})});  // 500000 us: 120 a minute
  events.push_back({0, 0, bytesOf({0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08})});  // 4/4
  events.push_back({0, 0, bytesOf({0xC0, 11})});  // channel 1: vibraphone
  events.push_back({0, 0, bytesOf({0xC1, 32})});  // channel 2: acoustic bass

  auto note = [&](int channel, int key, int velocity, double startQuarter, double quarters) {
    auto on = static_cast<std::uint32_t>(startQuarter * division);
    // Releasing 8 ticks early separates a note from the next: one quarter from 1.0 runs from tick
    // 384 to 760. A length of 8 ticks or less would break this.
    auto off = static_cast<std::uint32_t>((startQuarter + quarters) * division) - 8;
    events.push_back({on, 1, bytesOf({0x90 | channel, key, velocity})});
    events.push_back({off, 0, bytesOf({0x80 | channel, key, 0})});
  };
  // Melody: quarter = 1.0. E G A G | E D C D | E G A C' | B G C' -
  struct Step {
    int key;
    double length;
  };
  constexpr Step melody[] = {{76, 1}, {79, 1}, {81, 1}, {79, 1}, {76, 1}, {74, 1}, {72, 1}, {74, 1},
                             {76, 1}, {79, 1}, {81, 1}, {84, 1}, {83, 1}, {79, 1}, {84, 2}};
  // Two bars give 8.0, so the melody starts at its ninth step, moved to time 0. A step begins on
  // each bar line, so no note is cut in two.
  const double from = 4.0 * (kTuneBars - bars);  // where the bars kept begin
  double at = 0;
  for (const Step& s : melody) {
    if (at >= from) note(0, s.key, 96, at - from, s.length);
    at += s.length;
  }
  constexpr int bass[] = {48, 45, 41, 43};  // C A F G, a bar each
  for (int bar = kTuneBars - bars; bar < kTuneBars; ++bar) {
    const double start = bar * 4.0 - from;
    note(1, bass[bar], 80, start, 2);
    note(1, bass[bar] + 7, 70, start + 2, 2);
  }
  // Ascending ticks keep e.tick - last from wrapping. At tick 0 the tempo and program events have
  // order 0 and so precede the first notes.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  });

  std::string track;
  std::uint32_t last = 0;
  for (const Event& e : events) {
    putVarLen(track, e.tick - last);
    track += e.bytes;
    last = e.tick;
  }
  // The end marker carries the closing rest: with four bars, 19 * 384 = 7296 less the last release
  // at 6136 leaves 1160 ticks.
  putVarLen(track, static_cast<std::uint32_t>(tuneQuarters(bars)) * division - last);
  track += bytesOf({0xFF, 0x2F, 0x00});

  std::string file = "MThd";
  putBig(file, 6, 4);
  putBig(file, 0, 2);  // format 0
  putBig(file, 1, 2);  // one track
  putBig(file, division, 2);
  file += "MTrk";
  putBig(file, static_cast<std::uint32_t>(track.size()), 4);
  file += track;
  return file;
}

}  // namespace velmora::play
