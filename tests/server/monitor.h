// The tests' private PulseAudio server: what reaches its null sink, recorded from the sink's
// monitor by parec, and the measures taken of it. The server's directory and the script that
// starts and stops it come from the environment CTest gives (VELMORA_PULSE_DIR,
// VELMORA_PULSE_SCRIPT).
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace velmora::test {

inline constexpr std::uint32_t kMonitorRate = 48000;

// Runs `command` through bash, the server's environment as CTest gave it; its exit status.
inline int runShell(const std::string& command) {
  const std::string line = "bash -c '" + command + "'";
  return std::system(line.c_str());
}

// Starts or stops the test server (the fixture started it before the test).
inline bool serverControl(const char* action) {
  const char* script = std::getenv("VELMORA_PULSE_SCRIPT");
  const char* dir = std::getenv("VELMORA_PULSE_DIR");
  if (script == nullptr || dir == nullptr) return false;
  return runShell(std::string("\"") + script + "\" " + action + " \"" + dir + "\"") == 0;
}

// Interleaved stereo float frames from the sink's monitor, from when parec began recording;
// after a restart, the next recording's frames follow on.
class Monitor {
 public:
  Monitor() { start(); }
  ~Monitor() { stop(); }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Ends parec (and its recording) and starts another, appending to what was recorded; after a
  // server restart, the old one has ended by itself.
  void restart() {
    stop();
    start();
  }
  bool running() const { return pid_ > 0; }

  std::vector<float> samples() const {
    std::lock_guard guard(lock_);
    return samples_;
  }
  std::size_t frames() const {
    std::lock_guard guard(lock_);
    return samples_.size() / 2;
  }
  // When `frame` reached parec, at the latest: its block's arrival, less the frames after it in
  // that block. Only once a recording runs: on a new server its first blocks come seconds late.
  std::chrono::steady_clock::time_point timeOf(std::size_t frame) const {
    std::lock_guard guard(lock_);
    for (const Block& b : blocks_) {
      if (frame < b.endFrame) {
        return b.at - std::chrono::microseconds((b.endFrame - frame) * 1'000'000 / kMonitorRate);
      }
    }
    return blocks_.empty() ? std::chrono::steady_clock::time_point{} : blocks_.back().at;
  }

  // The first frame of the latest recording, and when its parec was started: frames after it
  // follow at the sink's real-time pace.
  std::pair<std::size_t, std::chrono::steady_clock::time_point> recordingStart() const {
    std::lock_guard guard(lock_);
    return start_;
  }

  // Polls `done` (given the samples so far) until it holds or `limit` passes: events are found
  // in what was recorded, the limit only keeps a broken run from hanging.
  template <class Done>
  bool waitFor(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done(samples())) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  struct Block {
    std::size_t endFrame;
    std::chrono::steady_clock::time_point at;
  };

  void start() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const char* argv[] = {"parec",
                          "--device=velmora.monitor",
                          "--format=float32le",
                          "--rate=48000",
                          "--channels=2",
                          "--raw",
                          "--latency-msec=10",
                          nullptr};
    {
      std::lock_guard guard(lock_);
      start_ = {samples_.size() / 2, std::chrono::steady_clock::now()};
    }
    pid_t pid = 0;
    const int rc =
        posix_spawnp(&pid, "parec", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return;
    }
    pid_ = pid;
    fd_ = fds[0];
    reader_ = std::thread([this] { read(); });
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::lock_guard guard(lock_);
    // A partial frame left by the old recording would shift every later one.
    samples_.resize(samples_.size() / 2 * 2);
    pending_ = 0;
  }

  void read() {
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer + pending_, sizeof buffer - pending_);
      if (n <= 0) return;
      const std::size_t have = pending_ + static_cast<std::size_t>(n);
      const std::size_t whole = have / sizeof(float);
      const auto now = std::chrono::steady_clock::now();
      {
        std::lock_guard guard(lock_);
        const auto* f = reinterpret_cast<const float*>(buffer);
        samples_.insert(samples_.end(), f, f + whole);
        blocks_.push_back({samples_.size() / 2, now});
      }
      pending_ = have - whole * sizeof(float);
      std::memmove(buffer, buffer + whole * sizeof(float), pending_);
    }
  }

  pid_t pid_ = 0;
  int fd_ = -1;
  std::thread reader_;
  std::size_t pending_ = 0;
  mutable std::mutex lock_;
  std::vector<float> samples_;
  std::vector<Block> blocks_;
  std::pair<std::size_t, std::chrono::steady_clock::time_point> start_;
};

// First and one past the last frame of `channel` (0 left, 1 right) above `floor`, from frame
// `from` on; {n, n} when there is none.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end > begin ? end - begin : 0; }
};
inline Span soundIn(const std::vector<float>& s, unsigned channel, std::size_t from = 0,
                    float floor = 1e-4f) {
  const std::size_t n = s.size() / 2;
  Span span{n, n};
  for (std::size_t i = from; i < n; ++i) {
    if (std::fabs(s[2 * i + channel]) > floor) {
      if (span.begin == n) span.begin = i;
      span.end = i + 1;
    }
  }
  if (span.begin == n) span.end = n;
  return span;
}

inline double rms(const std::vector<float>& s, unsigned channel, Span span) {
  double sum = 0.0;
  for (std::size_t i = span.begin; i < span.end; ++i)
    sum += double{s[2 * i + channel]} * s[2 * i + channel];
  return span.size() == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(span.size()));
}

inline float peakIn(const std::vector<float>& s, unsigned channel, Span span) {
  float m = 0.0f;
  for (std::size_t i = span.begin; i < span.end; ++i)
    m = std::max(m, std::fabs(s[2 * i + channel]));
  return m;
}

// The frequency of a tone from its rising zero crossings, first to last.
inline double frequencyOf(const std::vector<float>& s, unsigned channel, Span span) {
  std::size_t first = 0, last = 0, count = 0;
  for (std::size_t i = span.begin + 1; i < span.end; ++i) {
    if (s[2 * (i - 1) + channel] < 0.0f && s[2 * i + channel] >= 0.0f) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  }
  if (count < 2) return 0.0;
  return static_cast<double>(count - 1) * kMonitorRate / static_cast<double>(last - first);
}

}  // namespace velmora::test
