// DSLoad against the least a host could do with the same file: one plain read of a large
// PCM wave (into a vector, and into fresh huge pages), and libmpg123 alone decoding the data
// chunk of a long MP3 wave.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <mpg123.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/codec.h"
#include "platform/file.h"
#include "platform/linux/devices/manual_device.h"
#include "platform/linux/engine/output.h"
#include "velmora.h"
#include "wave/riff.h"

namespace {

namespace fs = std::filesystem;

fs::path benchDir() {
  const fs::path dir = fs::temp_directory_path() / "velmora-bench";
  fs::create_directories(dir);
  return dir;
}

// The data chunk's header says `claimed` bytes, dataBytes unless given.
void writeWave(const fs::path& path, const void* format, std::uint32_t fmtBytes, const void* data,
               std::uint32_t dataBytes, std::uint32_t claimed = 0) {
  using velmora::riff::appendLe32;
  if (claimed == 0) claimed = dataBytes;
  std::string header = "RIFF";
  appendLe32(header, 4 + 8 + fmtBytes + 8 + claimed);
  header += "WAVEfmt ";
  appendLe32(header, fmtBytes);
  header.append(static_cast<const char*>(format), fmtBytes);
  header += "data";
  appendLe32(header, claimed);
  std::ofstream f(path, std::ios::binary);
  f.write(header.data(), static_cast<std::streamsize>(header.size()));
  f.write(static_cast<const char*>(data), dataBytes);
}

std::vector<std::uint8_t> readAll(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<std::uint8_t> bytes(fs::file_size(path));
  const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  bytes.resize(n);
  return bytes;
}

#pragma pack(push, 1)
struct Format {
  std::uint16_t tag, channels;
  std::uint32_t rate, avgBytes;
  std::uint16_t blockAlign, bits, cbSize;
  // MPEGLAYER3WAVEFORMAT's extra bytes
  std::uint16_t id;
  std::uint32_t flags;
  std::uint16_t blockSize, framesPerBlock, codecDelay;
};
#pragma pack(pop)

// 100 MB of stereo noise at 44.1 kHz, 16-bit unless told.
fs::path pcmWaveOf(std::uint16_t bits) {
  const fs::path p = benchDir() / (bits == 16 ? std::string("pcm-100mb.wav")
                                              : "pcm-100mb-" + std::to_string(bits) + ".wav");
  const std::uint32_t bytes = 100u * 1000 * 1000 / (bits / 4) * (bits / 4);
  if (!fs::exists(p) || fs::file_size(p) != bytes + 44) {
    std::vector<std::uint8_t> data(bytes);
    std::mt19937 random(1);
    for (auto& s : data) s = static_cast<std::uint8_t>(random());
    const auto align = static_cast<std::uint16_t>(bits / 4);
    Format f{1, 2, 44100, 44100u * align, align, bits, 0, 0, 0, 0, 0, 0};
    writeWave(p, &f, 16, data.data(), bytes);
  }
  return p;
}

const fs::path& pcmWave() {
  static const fs::path path = pcmWaveOf(16);
  return path;
}

// Three minutes of stereo music-like sound, 128 kbps, wrapped in a wave as tag 85; and the
// bare MP3 data next to it.
const fs::path& mp3Wave() {
  static const fs::path path = [] {
    const fs::path p = benchDir() / "mp3-3min.wav";
    const fs::path raw = benchDir() / "mp3-3min.mp3";
    if (!fs::exists(p) || !fs::exists(raw)) {
      const std::uint32_t rate = 44100, frames = 180 * rate;
      std::vector<std::int16_t> pcm(2 * std::size_t{frames});
      std::mt19937 random(2);
      std::normal_distribution<double> noise(0.0, 600.0);
      for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = i / static_cast<double>(rate);
        const double tone = 6000.0 * std::sin(2 * 3.14159265 * (220.0 + 40.0 * std::sin(t)) * t) +
                            3000.0 * std::sin(2 * 3.14159265 * 1318.5 * t);
        pcm[2 * i] = static_cast<std::int16_t>(tone + noise(random));
        pcm[2 * i + 1] = static_cast<std::int16_t>(0.8 * tone + noise(random));
      }
      const fs::path source = benchDir() / "mp3-source.wav";
      Format f{1, 2, rate, rate * 4, 4, 16, 0, 0, 0, 0, 0, 0};
      writeWave(source, &f, 16, pcm.data(), static_cast<std::uint32_t>(pcm.size() * 2));
      const std::string command = std::string(VELMORA_LAME) + " --quiet -b 128 '" +
                                  source.string() + "' '" + raw.string() + "'";
      if (std::system(command.c_str()) != 0) return fs::path{};
      const auto mp3 = readAll(raw);
      Format m{85, 2, rate, 16000, 1, 0, 12, 1, 2, 417, 1, 1393};
      writeWave(p, &m, sizeof m, mp3.data(), static_cast<std::uint32_t>(mp3.size()));
    }
    return p;
  }();
  return path;
}

// A number from one of this process's /proc files ("key: value"), or -1.
long long procValue(const char* file, const std::string& key) {
  std::ifstream in(std::string("/proc/self/") + file);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, key.size() + 1, key + ":") == 0)
      return std::stoll(line.substr(key.size() + 1));
  }
  return -1;
}

// One untimed run of `work`, and what it cost beside its time: the bytes it read from files,
// and how far the resident size rose above where it stood (the kernel's high-water mark, reset
// first; the heap's free pages handed back before, so that an earlier benchmark's leftovers do
// not hide the rise). Both go into the counters, in MB, with the samples' size that `work`
// answers; peak_per_sample is the rise over it.
template <typename Work>
void measure(benchmark::State& state, Work work) {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long long rssBefore = procValue("status", "VmRSS");
  const long long readBefore = procValue("io", "rchar");
  const double samples = work();
  const long long read = procValue("io", "rchar") - readBefore;
  const long long peak = procValue("status", "VmHWM") - rssBefore;
  state.counters["read_MB"] = static_cast<double>(read) / 1e6;
  state.counters["peak_rise_MB"] = static_cast<double>(peak) * 1024 / 1e6;
  state.counters["samples_MB"] = samples / 1e6;
  if (samples > 0) state.counters["peak_per_sample"] = static_cast<double>(peak) * 1024 / samples;
}

// measure over one DSLoad into the slot, closed again afterwards.
void measureLoad(benchmark::State& state, const char* file, std::int32_t slot) {
  measure(state, [&] {
    if (DSLoad(file, slot) != 0) state.SkipWithError("DSLoad failed");
    const double samples = DSGetLen(slot);
    DSClose(slot);
    return samples;
  });
}

// The timed loop of a DSLoad benchmark: one load into the slot per iteration.
void timeLoads(benchmark::State& state, const char* file, std::int32_t slot) {
  for (auto _ : state) {
    if (DSLoad(file, slot) != 0) state.SkipWithError("DSLoad failed");
    state.PauseTiming();
    DSClose(slot);  // the previous buffer's release is not part of a load
    state.ResumeTiming();
  }
}

class Sound {
 public:
  Sound() {
    velmora::engine::useManualOutput(48000);
    ok_ = DSInit(1, 0, nullptr) == 0;
  }
  ~Sound() {
    DSBye();
    velmora::engine::useDeviceOutput();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

void BM_PlainRead_PCM100MB(benchmark::State& state) {
  const fs::path& p = pcmWave();
  for (auto _ : state) {
    auto bytes = readAll(p);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(p)));
}

// One read(2) of the whole file into a block of fresh pages offered as huge pages, the way
// the library allocates its large blocks: the floor for a load that reads the samples once
// and copies them nowhere. The block goes back outside the timing, as a loaded buffer does.
double hugePageRead(const fs::path& path, bool timed, benchmark::State& state) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const std::size_t size = fs::file_size(path);
  auto* block = static_cast<std::uint8_t*>(velmora::platform::allocateBlock(size));
  std::size_t done = 0;
  while (block != nullptr && done < size) {
    const ssize_t n = ::read(fd, block + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  benchmark::DoNotOptimize(block);
  if (timed) state.PauseTiming();
  velmora::platform::freeBlock(block);
  if (timed) state.ResumeTiming();
  return static_cast<double>(done);
}

void BM_HugePageRead_PCM100MB(benchmark::State& state) {
  const fs::path& p = pcmWave();
  measure(state, [&] { return hugePageRead(p, false, state); });
  for (auto _ : state) hugePageRead(p, true, state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(p)));
}

void BM_DSLoad_PCM100MB(benchmark::State& state) {
  const fs::path& p = pcmWave();
  Sound sound;
  measureLoad(state, p.c_str(), 0);
  timeLoads(state, p.c_str(), 0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(p)));
}

// The same at the other depths, which the mixer reads from the same bytes.
void BM_DSLoad_PCM100MB_Depth(benchmark::State& state) {
  const fs::path p = pcmWaveOf(static_cast<std::uint16_t>(state.range(0)));
  Sound sound;
  measureLoad(state, p.c_str(), 0);
  timeLoads(state, p.c_str(), 0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(p)));
}

ssize_t readMemory(void* handle, void* out, std::size_t n) {
  auto* r = static_cast<std::pair<const std::vector<std::uint8_t>*, std::size_t>*>(handle);
  n = std::min(n, r->first->size() - r->second);
  std::memcpy(out, r->first->data() + r->second, n);
  r->second += n;
  return static_cast<ssize_t>(n);
}

off_t seekMemory(void* handle, off_t offset, int whence) {
  auto* r = static_cast<std::pair<const std::vector<std::uint8_t>*, std::size_t>*>(handle);
  const off_t base = whence == SEEK_SET   ? 0
                     : whence == SEEK_CUR ? static_cast<off_t>(r->second)
                                          : static_cast<off_t>(r->first->size());
  if (base + offset < 0 || base + offset > static_cast<off_t>(r->first->size())) return -1;
  r->second = static_cast<std::size_t>(base + offset);
  return base + offset;
}

// The floor: read the MP3 file, decode it with libmpg123 into one buffer of its PCM size.
void BM_Mpg123Alone_MP3_3min(benchmark::State& state) {
  const fs::path raw = benchDir() / "mp3-3min.mp3";
  if (mp3Wave().empty()) {
    state.SkipWithError("lame failed");
    return;
  }
  std::size_t pcmBytes = 0;
  for (auto _ : state) {
    const auto mp3 = readAll(raw);
    std::pair<const std::vector<std::uint8_t>*, std::size_t> reader{&mp3, 0};
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    mpg123_format_none(mh);
    mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_replace_reader_handle(mh, readMemory, seekMemory, nullptr);
    mpg123_open_handle(mh, &reader);
    std::vector<std::uint8_t> pcm(180u * 44100 * 4 + 4 * 4608);
    std::size_t written = 0;
    while (written < pcm.size()) {
      std::size_t done = 0;
      const int r = mpg123_read(mh, pcm.data() + written, pcm.size() - written, &done);
      written += done;
      if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
    }
    mpg123_close(mh);
    mpg123_delete(mh);
    pcmBytes = written;
    benchmark::DoNotOptimize(pcm.data());
  }
  state.counters["pcm_MB"] = static_cast<double>(pcmBytes) / 1e6;
}

// The codec alone on the same data: the compression-manager calls that the load makes,
// into a destination of the codec's own size estimate (allocated once, outside the timing).
void BM_AcmConvert_MP3_3min(benchmark::State& state) {
  const fs::path raw = benchDir() / "mp3-3min.mp3";
  if (mp3Wave().empty()) {
    state.SkipWithError("lame failed");
    return;
  }
  using namespace velmora;
  WAVEFORMATEX source{WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, 0};
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  platform::acmFormatSuggest(nullptr, &source, &pcm, 18, ACM_FORMATSUGGESTF_WFORMATTAG);
  std::vector<std::uint8_t> out;
  DWORD written = 0, estimate = 0;
  for (auto _ : state) {
    auto mp3 = readAll(raw);
    HACMSTREAM stream = nullptr;
    platform::acmStreamOpen(&stream, nullptr, &source, &pcm, nullptr, 0, 0,
                            ACM_STREAMOPENF_NONREALTIME);
    platform::acmStreamSize(stream, static_cast<DWORD>(mp3.size()), &estimate, 0);
    state.PauseTiming();
    out.resize(estimate);
    state.ResumeTiming();
    AcmStreamHeader header{};
    header.cbStruct = kAcmStreamHeaderSize;
    header.pbSrc = mp3.data();
    header.cbSrcLength = static_cast<DWORD>(mp3.size());
    header.pbDst = out.data();
    header.cbDstLength = estimate;
    platform::acmStreamPrepareHeader(stream, &header, 0);
    platform::acmStreamConvert(stream, &header, 0);
    platform::acmStreamUnprepareHeader(stream, &header, 0);
    platform::acmStreamClose(stream, 0);
    written = header.cbDstLengthUsed;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["pcm_MB"] = written / 1e6;
  state.counters["estimate_MB"] = estimate / 1e6;
}

void BM_DSLoad_MP3_3min(benchmark::State& state) {
  const fs::path& p = mp3Wave();
  if (p.empty()) {
    state.SkipWithError("lame failed");
    return;
  }
  Sound sound;
  measureLoad(state, p.c_str(), 0);
  timeLoads(state, p.c_str(), 0);
}

// A 1,044-byte file whose data chunk claims 200 MiB, at the depth the argument gives: the
// load's cost is what the file holds, not what it claims (peak_rise_MB; the buffer itself is
// 200 MiB, almost all of it zero bytes).
void BM_DSLoad_ClaimsTooMuch(benchmark::State& state) {
  const auto bits = static_cast<std::uint16_t>(state.range(0));
  const fs::path p = benchDir() / ("claims-200mib-" + std::to_string(bits) + ".wav");
  {
    std::vector<std::uint8_t> held(1000);
    for (std::size_t i = 0; i < held.size(); ++i) held[i] = static_cast<std::uint8_t>(i * 7);
    const auto align = static_cast<std::uint16_t>(bits / 8);
    Format f{1, 1, 22050, 22050u * align, align, bits, 0, 0, 0, 0, 0, 0};
    writeWave(p, &f, 16, held.data(), static_cast<std::uint32_t>(held.size()), 200u << 20);
  }
  Sound sound;
  measureLoad(state, p.c_str(), 0);
  timeLoads(state, p.c_str(), 0);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(p)) / 1e6;
}

BENCHMARK(BM_PlainRead_PCM100MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugePageRead_PCM100MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DSLoad_PCM100MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DSLoad_PCM100MB_Depth)->Arg(8)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mpg123Alone_MP3_3min)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AcmConvert_MP3_3min)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DSLoad_MP3_3min)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DSLoad_ClaimsTooMuch)
    ->Arg(8)
    ->Arg(16)
    ->Arg(24)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
