// No gaps under load: with a spinning process on every core, 64 looping voices reach the
// server's monitor for 20 s without a gap or a repeat. One of them is a 480 Hz probe whose
// phase is checked every cycle; the other 63 play 2400 Hz, which a whole probe cycle does not
// hear, so the probe's phase and level stand still unless the output skips or repeats.
#include <sys/prctl.h>

#include <complex>
#include <cstdio>

#include "monitor.h"
#include "linux_backend.h"
#include "velmora.h"

namespace velmora::test {
namespace {

constexpr std::uint32_t kSeconds = 20;
constexpr std::uint32_t kCycle = 100;  // frames of one probe cycle at 48000 Hz

std::filesystem::path toneWave(double hz, double amplitude) {
  const auto samples = sine16(kMonitorRate, hz, kMonitorRate, 32768.0 * amplitude);
  const WAVEFORMATEX f = pcmFormat(1, 16, kMonitorRate);
  auto path = tempPath("tone.wav");
  writeWave(path, &f, 16, samples.data(), kMonitorRate * 2);
  return path;
}

// As many busy processes as cores, at normal priority, for as long as the object lives.
class Spinners {
 public:
  Spinners() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Spinners() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  std::size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// The probe's phasor over each of its cycles, frames [from + k * kCycle, ...).
std::vector<std::complex<double>> phasors(const std::vector<float>& s, std::size_t from,
                                          std::size_t cycles) {
  std::vector<std::complex<double>> out(cycles);
  for (std::size_t k = 0; k < cycles; ++k) {
    std::complex<double> sum;
    for (std::uint32_t n = 0; n < kCycle; ++n) {
      const double angle = 2.0 * kPi * n / kCycle;
      sum += double{s[2 * (from + k * kCycle + n)]} * std::polar(1.0, -angle);
    }
    out[k] = sum * (2.0 / kCycle);
  }
  return out;
}

TEST(ServerLoadTest, SixtyFourVoicesUnderFullLoadHaveNoGap) {
  portable::useDeviceOutput();
  Monitor monitor;
  ASSERT_TRUE(monitor.running());
  ASSERT_TRUE(monitor.waitFor([](const std::vector<float>& s) { return s.size() >= 2 * 4800; }));
  Spinners spinners;
  ASSERT_EQ(DSInit(64, 0, nullptr), 0);
  constexpr double kProbe = 0.25;
  const auto probe = toneWave(480.0, kProbe);
  const auto load = toneWave(2400.0, 0.004);
  for (std::int32_t slot = 1; slot < 64; ++slot) {
    ASSERT_EQ(DSLoad(load.c_str(), slot), 0);
    ASSERT_EQ(DSLoop(slot), 0);
  }
  ASSERT_EQ(DSLoad(probe.c_str(), 0), 0);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(DSLoop(0), 0);

  // The probe's first frame: the left channel's first above all the load can reach (0.25).
  std::size_t first = 0;
  ASSERT_TRUE(monitor.waitFor([&](const std::vector<float>& s) {
    const Span span = soundIn(s, 0, 0, 0.3f);
    first = span.begin;
    return span.size() > 0;
  }));
  const double latencyMs =
      std::chrono::duration<double, std::milli>(monitor.timeOf(first) - asked).count();
  const std::size_t from = first + 4800;
  const std::size_t cycles = kSeconds * kMonitorRate / kCycle;
  ASSERT_TRUE(monitor.waitFor(
      [&](const std::vector<float>& s) { return s.size() / 2 >= from + cycles * kCycle; },
      std::chrono::seconds(120)));
  EXPECT_EQ(DSBye(), 0);

  const auto s = monitor.samples();
  const auto p = phasors(s, from, cycles);
  const std::complex<double> reference = p[0];
  EXPECT_NEAR(std::abs(reference), kProbe, 0.01);
  // A skip or a repeat of d frames turns the phase by 2 pi d / 100 from there on, and the cycle
  // it falls in loses level: a jump is a run of cycles that turn from the one before or are
  // off the level.
  std::size_t jumps = 0;
  bool off = false;
  for (std::size_t k = 1; k < p.size(); ++k) {
    const bool now = std::abs(std::arg(p[k] / p[k - 1])) > 0.02 ||
                     std::abs(std::abs(p[k]) - kProbe) > 0.02 * kProbe;
    if (now && !off) ++jumps;
    off = now;
  }
  std::printf("%zu spinners; DSLoop to the monitor %.1f ms; %zu jumps in %u s\n", spinners.count(),
              latencyMs, jumps, kSeconds);
  RecordProperty("latency_ms", std::to_string(latencyMs));
  EXPECT_EQ(jumps, 0u);
}

}  // namespace
}  // namespace velmora::test
