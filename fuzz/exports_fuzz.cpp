// Sequences of export calls chosen by the input, against the Linux backend on the manual
// output: init and bye in any order, slots at and past the table's edges, values out of range,
// loads of files made here (waves, MIDI, a FIFO, a directory) and of files the input writes,
// a few frames rendered between calls. Each answer is checked against a model of what that
// call may answer in the state the calls before it left; a mismatch, a sanitizer report or
// a sample outside [-1, 1] aborts. Every input starts and ends with nothing initialised.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "../tests/support/riff.h"
#include "../tests/support/smf.h"
#include "fuzz_check.h"
#include "platform/linux/engine/music/soundfont.h"
#include "platform/linux/devices/manual_device.h"
#include "platform/linux/engine/output.h"
#include "velmora.h"

// Large blocks come back null, as on a 32-bit heap: a slot table too large, or a data chunk
// that claims hundreds of megabytes, is refused, and each run stays small and quick.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace {

namespace fs = std::filesystem;
using velmora::test::Bytes;
using velmora::test::makeSmf;
using velmora::test::Riff;
using velmora::test::Track;

constexpr std::int32_t kSlotEmpty = VELMORA_SLOT_EMPTY;
constexpr std::int32_t kInvalidParam = static_cast<std::int32_t>(0x80070057u);
constexpr std::uint32_t kOutputRate = 48000;

// What a file is known to give each loader. A file the input wrote is known only as far as
// the answers it may give.
struct FileKind {
  std::string name;
  std::vector<std::int32_t> dsLoad;  // one answer, or the answers a file the input wrote may give
  std::vector<std::int32_t> dmLoad;
  // For a known file that loads into a slot: what the slot then holds.
  std::uint32_t length = 0, rate = 0, blockAlign = 0;
  std::optional<std::int32_t> musicLength;  // DMLen after a DMLoad that answered 0
};

// A file that no loader takes, or one the input writes: nothing known beyond the answers.
FileKind refused(std::string name, std::vector<std::int32_t> dsLoad,
                 std::vector<std::int32_t> dmLoad) {
  FileKind kind;
  kind.name = std::move(name);
  kind.dsLoad = std::move(dsLoad);
  kind.dmLoad = std::move(dmLoad);
  return kind;
}

// The files, in a directory of their own that goes with them at exit.
struct Files {
  fs::path dir;
  std::vector<FileKind> kinds;
  std::size_t scratchWave = 0, scratchMidi = 0;

  Files() = default;
  Files(Files&& other) noexcept
      : dir(std::exchange(other.dir, {})),
        kinds(std::move(other.kinds)),
        scratchWave(other.scratchWave),
        scratchMidi(other.scratchMidi) {}
  Files& operator=(Files&&) = delete;
  ~Files() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
};

Bytes pcmFormat(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                std::uint16_t blockAlign, bool withCbSize = false) {
  Bytes out;
  velmora::test::put16(out, tag);
  velmora::test::put16(out, channels);
  velmora::test::put32(out, rate);
  velmora::test::put32(out, rate * blockAlign);
  velmora::test::put16(out, blockAlign);
  velmora::test::put16(out, bits);
  if (withCbSize) velmora::test::put16(out, 0);
  return out;
}

Bytes samples(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return out;
}

void write(const fs::path& path, const Bytes& bytes) { velmora::test::writeBytes(path, bytes); }

Files& files() {
  static Files f = [] {
    Files made;
    char pattern[] = "/tmp/velmora-exports-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern) != nullptr);
    made.dir = pattern;
    const fs::path& d = made.dir;
    const bool soundFont = !velmora::engine::music::findSoundFont().empty();
    const std::int32_t midiLoads = soundFont ? 0 : 2;
    auto& k = made.kinds;

    write(d / "pcm16.wav", Riff::measured()
                               .chunk("fmt ", pcmFormat(1, 2, 22050, 16, 4))
                               .chunk("data", samples(4000))
                               .bytes());
    // 4000 bytes at 88200 a second: 45 ms, 69 ticks.
    k.push_back({"pcm16.wav", {0}, {0}, 4000, 22050, 4, 69});
    write(d / "pcm8.wav", Riff::measured()
                              .chunk("fmt ", pcmFormat(1, 1, 8000, 8, 1, true))
                              .chunk("data", samples(501))
                              .bytes());
    k.push_back({"pcm8.wav", {0}, {0}, 501, 8000, 1, std::nullopt});
    // The data chunk claims 4 MB and the file holds 1000 bytes of them.
    write(d / "claims.wav", Riff::measured()
                                .chunk("fmt ", pcmFormat(1, 1, 22050, 16, 2))
                                .chunk("data", samples(1000), 0x400000, false)
                                .bytes());
    k.push_back({"claims.wav", {0}, {0}, 0x400000, 22050, 2, std::nullopt});
    // Too short for a buffer, which takes 4 bytes at least: the slot keeps the description.
    write(d / "tiny.wav", Riff::measured()
                              .chunk("fmt ", pcmFormat(1, 1, 44100, 16, 2))
                              .chunk("data", samples(2))
                              .bytes());
    k.push_back({"tiny.wav", {4}, {0}, 2, 44100, 2, std::nullopt});
    write(d / "nodata.wav", Riff::measured().chunk("fmt ", pcmFormat(1, 1, 8000, 16, 2)).bytes());
    k.push_back({"nodata.wav", {4}, {2}, 0, 8000, 2, std::nullopt});
    write(d / "bits12.wav", Riff::measured()
                                .chunk("fmt ", pcmFormat(1, 1, 11025, 12, 1))
                                .chunk("data", samples(64))
                                .bytes());
    k.push_back({"bits12.wav", {4}, {2}, 64, 11025, 1, std::nullopt});
    write(d / "adpcm.wav", Riff::measured()
                               .chunk("fmt ", pcmFormat(2, 1, 8000, 4, 1))
                               .chunk("data", samples(64))
                               .bytes());
    k.push_back(refused("adpcm.wav", {3}, {3}));
    write(d / "text.wav", {'n', 'o', ' ', 'w', 'a', 'v', 'e'});
    k.push_back(refused("text.wav", {3}, {3}));
    k.push_back(refused("missing.wav", {3}, {3}));
    FUZZ_CHECK(::mkfifo((d / "fifo.wav").c_str(), 0600) == 0);
    k.push_back(refused("fifo.wav", {3}, {3}));
    fs::create_directory(d / "folder.wav");
    k.push_back(refused("folder.wav", {3}, {3}));

    Track notes;
    notes.event(0, {0xC0, 0}).event(0, {0x90, 60, 100}).event(96, {0x80, 60, 0}).end(384);
    write(d / "tune.mid", makeSmf(0, 96, {notes}));
    // The last end of track at 480 ticks of 96 to the quarter: 3840 ticks and one.
    k.push_back({"tune.mid", {3}, {midiLoads}, 0, 0, 0, 3841});
    Bytes broken = makeSmf(0, 96, {notes});
    broken.resize(broken.size() - 5);
    write(d / "broken.mid", broken);
    k.push_back(refused("broken.mid", {3}, {2}));
    k.push_back(refused("missing.mid", {3}, {2}));
    FUZZ_CHECK(::mkfifo((d / "fifo.mid").c_str(), 0600) == 0);
    k.push_back(refused("fifo.mid", {3}, {2}));
    // A wave under a MIDI name: read as a wave by DSLoad, by name (and still a wave) by DMLoad,
    // which sets no length on it: a wave segment is then 1 tick long.
    fs::copy_file(d / "pcm16.wav", d / "wave.mid");
    k.push_back({"wave.mid", {0}, {0}, 4000, 22050, 4, 1});

    made.scratchWave = k.size();
    k.push_back(refused("scratch.wav", {0, 3, 4}, {0, 2, 3}));
    made.scratchMidi = k.size();
    k.push_back(refused("scratch.mid", {0, 3, 4}, {0, 2}));
    return made;
  }();
  return f;
}

// The input, read from the front; past its end every read gives 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{byte()} << (8 * i);
    return v;
  }
  template <typename T>
  T pick(std::initializer_list<T> choices) {
    const std::uint8_t b = byte();
    return choices.begin()[b % choices.size()];
  }
  Bytes take(std::size_t n) {
    n = std::min(n, size_ - std::min(at_, size_));
    Bytes out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

enum class Status { stopped, playing, maybePlaying, looping };

struct SlotModel {
  bool loaded = false;
  // What the last load stored, when it is known (a file the input wrote leaves it unknown).
  bool known = true;
  std::uint32_t length = 0, rate = 0, blockAlign = 0;
  std::int32_t volume = 0, pan = 0;
  std::uint32_t frequency = 0;
  Status status = Status::stopped;
  std::optional<std::uint32_t> position;  // a stopped buffer's position, once set
};

struct Model {
  bool soundInit = false;
  std::vector<SlotModel> slots;
  bool musicInit = false;
  bool music = false;
  std::optional<std::int32_t> musicLength;  // unknown at first: it outlives DMBye
};

std::uint32_t roundedUp(std::uint32_t bytes, std::uint32_t block) {
  return block == 0 ? bytes : (bytes + block - 1) / block * block;
}

bool oneOf(std::int32_t answer, const std::vector<std::int32_t>& allowed) {
  for (std::int32_t a : allowed)
    if (a == answer) return true;
  return false;
}

// Records each call of the input, printed when a check fails.
std::string trace;

// FUZZ_CHECK, with the calls so far printed first when it fails.
#define EXPECT_ANSWER(condition)                                   \
  do {                                                             \
    const bool holds = (condition);                                \
    if (!holds) std::fprintf(stderr, "calls:\n%s", trace.c_str()); \
    FUZZ_CHECK(holds&& #condition);                                \
  } while (0)

void note(const std::string& call, std::int32_t answer) {
  trace += call + " -> " + std::to_string(answer) + "\n";
}

std::int32_t slotArg(Input& in, const Model& m) {
  const auto count = static_cast<std::int32_t>(m.slots.size());
  switch (in.byte() % 8) {
    case 0: return 0;
    case 1: return 1;
    case 2: return count - 1;
    case 3: return count;
    case 4: return -1;
    case 5: return std::numeric_limits<std::int32_t>::min();
    case 6: return std::numeric_limits<std::int32_t>::max();
    default: return in.byte() % 8;
  }
}

// The slot a control works on, or null with the answer that refuses it.
SlotModel* loadedSlot(Model& m, std::int32_t slot, std::int32_t& refusal) {
  if (!m.soundInit) {
    refusal = kSlotEmpty;
    return nullptr;
  }
  if (slot < 0 || slot >= static_cast<std::int32_t>(m.slots.size())) {
    refusal = kInvalidParam;
    return nullptr;
  }
  SlotModel& s = m.slots[static_cast<std::size_t>(slot)];
  if (!s.loaded) {
    refusal = kSlotEmpty;
    return nullptr;
  }
  return &s;
}

void writeScratch(Input& in, Files& f) {
  const std::uint8_t how = in.byte();
  Bytes body = in.take(in.byte() * 4u);
  const bool midi = (how & 1) != 0;
  Bytes file;
  if ((how & 2) != 0) {
    file = std::move(body);  // the input's bytes as they are
  } else if (midi) {
    // A header and one track around the input's events.
    file = velmora::test::smfFile(0, static_cast<std::uint16_t>(1 + (how >> 2)),
                                  {velmora::test::chunk("MTrk", body)});
  } else {
    // A PCM format of the input's choosing (within reason) around its samples.
    const std::uint16_t channels = 1 + ((how >> 2) & 1);
    const std::uint16_t bits = (how & 8) != 0 ? 16 : 8;
    const auto align = static_cast<std::uint16_t>(channels * bits / 8);
    const std::uint32_t rate = (how & 16) != 0 ? 44100 : 100 + (how >> 5) * 7000;
    const std::uint32_t claimed =
        (how & 0xC0) == 0xC0 ? 0x0FFFFFFF : static_cast<std::uint32_t>(body.size());
    file = Riff::measured()
               .chunk("fmt ", pcmFormat(1, channels, rate, bits, align))
               .chunk("data", body, claimed, false)
               .bytes();
  }
  write(f.dir / f.kinds[midi ? f.scratchMidi : f.scratchWave].name, file);
  trace += std::string("(") + (midi ? "scratch.mid" : "scratch.wav") + " written, " +
           std::to_string(file.size()) + " bytes)\n";
}

void soundLoad(Input& in, Model& m, Files& f) {
  const std::size_t which = in.byte() % f.kinds.size();
  const FileKind& kind = f.kinds[which];
  const std::int32_t slot = slotArg(in, m);
  const std::string path = (f.dir / kind.name).string();
  const std::int32_t r = DSLoad(path.c_str(), slot);
  note("DSLoad " + kind.name + " " + std::to_string(slot), r);
  const bool inTable = m.soundInit && slot >= 0 && slot < static_cast<std::int32_t>(m.slots.size());
  const bool scratch = kind.dsLoad.size() > 1;
  if (!inTable) {
    // Read, then refused for want of a slot: 3 for a file it cannot read, else 4.
    if (scratch) {
      EXPECT_ANSWER(r == 3 || r == 4);
    } else {
      EXPECT_ANSWER(r == (kind.dsLoad[0] == 3 ? 3 : 4));
    }
    return;
  }
  EXPECT_ANSWER(oneOf(r, kind.dsLoad));
  if (r == 3) return;  // the slot is as it was
  SlotModel& s = m.slots[static_cast<std::size_t>(slot)];
  s = SlotModel{};
  s.loaded = r == 0;
  s.known = !scratch;
  if (scratch) {
    s.length = static_cast<std::uint32_t>(DSGetLen(slot));
    s.rate = static_cast<std::uint32_t>(DSGetFreqBase(slot));
  } else {
    s.length = kind.length;
    s.rate = kind.rate;
    s.blockAlign = kind.blockAlign;
    s.position = 0;
  }
  s.frequency = s.rate;
}

void musicLoad(Input& in, Model& m, Files& f) {
  const FileKind& kind = f.kinds[in.byte() % f.kinds.size()];
  const std::string path = (f.dir / kind.name).string();
  const std::int32_t r = DMLoad(path.c_str());
  note("DMLoad " + kind.name, r);
  if (!m.musicInit) {
    EXPECT_ANSWER(r == 2);
    return;
  }
  EXPECT_ANSWER(oneOf(r, kind.dmLoad));
  m.music = r == 0;
  if (r == 0) m.musicLength = kind.dmLoad.size() > 1 ? std::nullopt : kind.musicLength;
}

void step(Input& in, Model& m, Files& f) {
  const std::uint8_t op = in.byte() % 33;
  std::int32_t refusal = 0;
  switch (op) {
    case 0: {
      const std::int32_t count =
          in.pick<std::int32_t>({0, 1, 2, 3, 3, -1, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()});
      const std::int32_t priority = in.pick<std::int32_t>({0, 1, -1});
      const std::int32_t r = DSInit(count, priority, nullptr);
      note("DSInit " + std::to_string(count), r);
      if (count == std::numeric_limits<std::int32_t>::max()) {
        EXPECT_ANSWER(r == 3);
        m.soundInit = false;
        m.slots.clear();
      } else {
        EXPECT_ANSWER(r == 0);
        m.soundInit = true;
        m.slots.assign(static_cast<std::size_t>(std::max(count, 0)), SlotModel{});
      }
      return;
    }
    case 1: {
      const std::int32_t r = DSBye();
      note("DSBye", r);
      EXPECT_ANSWER(r == 0);
      m.soundInit = false;
      m.slots.clear();
      return;
    }
    case 2: soundLoad(in, m, f); return;
    case 3: {
      const std::int32_t slot = slotArg(in, m);
      const std::int32_t r = DSClose(slot);
      note("DSClose " + std::to_string(slot), r);
      EXPECT_ANSWER(r == 0);
      if (m.soundInit && slot >= 0 && slot < static_cast<std::int32_t>(m.slots.size())) {
        SlotModel& s = m.slots[static_cast<std::size_t>(slot)];
        s.loaded = false;
      }
      return;
    }
    case 4:
    case 5:
    case 6:
    case 7: {
      static const char* const names[] = {"DSPlay", "DSLoop", "DSPause", "DSStop"};
      const std::int32_t slot = slotArg(in, m);
      std::int32_t r = 0;
      switch (op) {
        case 4: r = DSPlay(slot); break;
        case 5: r = DSLoop(slot); break;
        case 6: r = DSPause(slot); break;
        default: r = DSStop(slot); break;
      }
      note(std::string(names[op - 4]) + " " + std::to_string(slot), r);
      SlotModel* s = loadedSlot(m, slot, refusal);
      if (s == nullptr) {
        EXPECT_ANSWER(r == refusal);
        return;
      }
      EXPECT_ANSWER(r == 0);
      s->status = op == 4 ? Status::playing : op == 5 ? Status::looping : Status::stopped;
      s->position.reset();  // wherever it was heard last
      return;
    }
    case 8: {
      const std::int32_t slot = slotArg(in, m);
      const std::int32_t r = DSStatus(slot);
      note("DSStatus " + std::to_string(slot), r);
      SlotModel* s = loadedSlot(m, slot, refusal);
      if (s == nullptr) {
        EXPECT_ANSWER(r == refusal);
        return;
      }
      switch (s->status) {
        case Status::stopped: EXPECT_ANSWER(r == 0); break;
        case Status::playing: EXPECT_ANSWER(r == 1); break;
        case Status::maybePlaying: EXPECT_ANSWER(r == 0 || r == 1); break;
        case Status::looping: EXPECT_ANSWER(r == 5); break;
      }
      return;
    }
    case 9:
    case 10:
    case 11:
    case 12: {
      static const char* const names[] = {"DSGetVol", "DSGetPan", "DSGetFreq", "DSGetPos"};
      const std::int32_t slot = slotArg(in, m);
      const std::int32_t r = op == 9    ? DSGetVol(slot)
                             : op == 10 ? DSGetPan(slot)
                             : op == 11 ? DSGetFreq(slot)
                                        : DSGetPos(slot);
      note(std::string(names[op - 9]) + " " + std::to_string(slot), r);
      SlotModel* s = loadedSlot(m, slot, refusal);
      if (s == nullptr) {
        EXPECT_ANSWER(r == refusal);
        return;
      }
      if (op == 9) EXPECT_ANSWER(r == s->volume);
      if (op == 10) EXPECT_ANSWER(r == s->pan);
      if (op == 11) EXPECT_ANSWER(static_cast<std::uint32_t>(r) == s->frequency);
      if (op == 12) {
        EXPECT_ANSWER(r >= 0);
        const auto pos = static_cast<std::uint32_t>(r);
        if (s->known) {
          EXPECT_ANSWER(pos < roundedUp(s->length, s->blockAlign) && pos % s->blockAlign == 0);
          if (s->position && s->status == Status::stopped) EXPECT_ANSWER(pos == *s->position);
        } else {
          EXPECT_ANSWER(pos < s->length + 8);
        }
      }
      return;
    }
    case 13:
    case 14: {
      const std::int32_t slot = slotArg(in, m);
      const auto value = static_cast<std::int32_t>(
          in.byte() < 200 ? in.pick<std::int32_t>({0, -1, -600, -10000, -10001, 1, 2500, 10000,
                                                   10001, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max()})
                          : static_cast<std::int32_t>(in.u32()));
      const std::int32_t r = op == 13 ? DSSetVol(slot, value) : DSSetPan(slot, value);
      note(std::string(op == 13 ? "DSSetVol " : "DSSetPan ") + std::to_string(slot) + " " +
               std::to_string(value),
           r);
      SlotModel* s = loadedSlot(m, slot, refusal);
      if (s == nullptr) {
        EXPECT_ANSWER(r == refusal);
        return;
      }
      const bool valid = value >= -10000 && (op == 13 ? value <= 0 : value <= 10000);
      EXPECT_ANSWER(r == (valid ? 0 : kInvalidParam));
      if (valid) (op == 13 ? s->volume : s->pan) = value;
      return;
    }
    case 15: {
      const std::int32_t slot = slotArg(in, m);
      const std::uint32_t value =
          in.byte() < 200
              ? in.pick<std::uint32_t>({0, 99, 100, 22050, 44100, 200000, 200001, 0xFFFFFFFFu})
              : in.u32();
      const std::int32_t r = DSSetFreq(slot, value);
      note("DSSetFreq " + std::to_string(slot) + " " + std::to_string(value), r);
      SlotModel* s = loadedSlot(m, slot, refusal);
      if (s == nullptr) {
        EXPECT_ANSWER(r == refusal);
        return;
      }
      const std::uint32_t wanted = value == 0 ? s->rate : value;
      const bool valid = wanted >= 100 && wanted <= 200000;
      EXPECT_ANSWER(r == (valid ? 0 : kInvalidParam));
      if (valid) s->frequency = wanted;
      return;
    }
    case 16: {
      const std::int32_t slot = slotArg(in, m);
      const SlotModel* peek = loadedSlot(m, slot, refusal);
      const std::uint32_t length = peek != nullptr ? peek->length : 0;
      const std::uint32_t value =
          in.byte() < 200 ? in.pick<std::uint32_t>({0, 1, 2, 3, 4, length - 1, length, length + 1,
                                                    0xFFFFFFFFu, length / 2})
                          : in.u32();
      const std::int32_t r = DSSetPos(slot, value);
      note("DSSetPos " + std::to_string(slot) + " " + std::to_string(value), r);
      SlotModel* s = loadedSlot(m, slot, refusal);
      if (s == nullptr) {
        EXPECT_ANSWER(r == refusal);
        return;
      }
      if (s->known) {
        const std::uint32_t bytes = roundedUp(s->length, s->blockAlign);
        EXPECT_ANSWER(r == (value < bytes ? 0 : kInvalidParam));
        if (r == 0 && s->status == Status::stopped)
          s->position = value / s->blockAlign * s->blockAlign;
      } else if (value < s->length) {
        EXPECT_ANSWER(r == 0);
      } else if (value >= s->length + 8) {
        EXPECT_ANSWER(r == kInvalidParam);
      } else {
        EXPECT_ANSWER(r == 0 || r == kInvalidParam);  // within the last block's rounding
      }
      if (r == 0 && s->status != Status::stopped && s->status != Status::looping)
        s->status = Status::maybePlaying;  // a one-shot heard to its end may play on from there
      return;
    }
    case 17:
    case 18: {
      const std::int32_t slot = slotArg(in, m);
      const std::int32_t r = op == 17 ? DSGetFreqBase(slot) : DSGetLen(slot);
      note(std::string(op == 17 ? "DSGetFreqBase " : "DSGetLen ") + std::to_string(slot), r);
      if (!m.soundInit || slot < 0 || slot >= static_cast<std::int32_t>(m.slots.size())) {
        EXPECT_ANSWER(r == 0);
        return;
      }
      const SlotModel& s = m.slots[static_cast<std::size_t>(slot)];
      EXPECT_ANSWER(static_cast<std::uint32_t>(r) == (op == 17 ? s.rate : s.length));
      return;
    }
    case 19: {
      const std::int32_t r = DMInit();
      note("DMInit", r);
      EXPECT_ANSWER(r == 0);
      m.musicInit = true;
      m.music = false;
      return;
    }
    case 20: {
      const std::int32_t r = DMBye();
      note("DMBye", r);
      EXPECT_ANSWER(r == (m.musicInit ? 0 : 4));
      m.musicInit = false;
      m.music = false;
      return;
    }
    case 21: musicLoad(in, m, f); return;
    case 22:
    case 23:
    case 24:
    case 25: {
      static const char* const names[] = {"DMPlay", "DMPause", "DMStop", "DMClose"};
      const std::int32_t r = op == 22   ? DMPlay()
                             : op == 23 ? DMPause()
                             : op == 24 ? DMStop()
                                        : DMClose();
      note(names[op - 22], r);
      EXPECT_ANSWER(r == (m.music ? 0 : 1));
      if (op == 25) m.music = false;
      return;
    }
    case 26: {
      const std::int32_t r = DMState();
      note("DMState", r);
      EXPECT_ANSWER(m.music ? (r == 0 || r == 1) : r == 2);
      return;
    }
    case 27: {
      const std::int32_t r = DMPos();
      note("DMPos", r);
      EXPECT_ANSWER(m.music ? r >= 0 : r == 0);
      return;
    }
    case 28: {
      const std::int32_t r = DMLen();
      note("DMLen", r);
      if (m.musicLength) EXPECT_ANSWER(r == *m.musicLength);
      return;
    }
    case 29: {
      const std::int32_t r = VelmoraVersion();
      note("VelmoraVersion", r);
      EXPECT_ANSWER(r == 1018);
      return;
    }
    case 30: {
      const auto reason = in.pick<std::uint32_t>({0, 1, 2, 3, 0xFFFFFFFFu});
      const std::int32_t r = DllMain(nullptr, reason, nullptr);
      note("DllMain " + std::to_string(reason), r);
      EXPECT_ANSWER(r == 1);
      return;
    }
    case 31: {
      static float out[2 * 4800];
      const std::uint32_t frames = in.pick<std::uint32_t>({1, 7, 480, 4800});
      velmora::engine::renderManual(out, frames);
      trace += "(rendered " + std::to_string(frames) + " frames)\n";
      for (std::uint32_t i = 0; i < 2 * frames; ++i)
        EXPECT_ANSWER(std::isfinite(out[i]) && out[i] >= -1.0f && out[i] <= 1.0f);
      for (SlotModel& s : m.slots)
        if (s.status == Status::playing) s.status = Status::maybePlaying;
      return;
    }
    default: writeScratch(in, f); return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::engine::useManualOutput(kOutputRate);
  files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Files& f = files();
  Input in(data, size);
  Model m;
  trace.clear();
  for (int calls = 0; calls < 64 && !in.empty(); ++calls) step(in, m, f);
  // Nothing is left for the next input: both families end as a host ends them.
  EXPECT_ANSWER(DMBye() == (m.musicInit ? 0 : 4));
  EXPECT_ANSWER(DSBye() == 0);
  return 0;
}
