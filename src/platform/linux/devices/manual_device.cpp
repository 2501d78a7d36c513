/*
 * Keeps one reusable manual device apart from the request for the next open, so a changed choice
 * or rate leaves an already open device as it is. openManualDevice turns the request into an open
 * device. After that renderManual runs each mix on its caller's thread.
 */
#include "platform/linux/devices/manual_device.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/linux/devices/device.h"
#include "platform/linux/devices/sdl_device.h"
#include "platform/linux/engine/output.h"

namespace velmora::engine {
namespace {

class ManualDevice final : public AudioDevice {
 public:
  void open(std::uint32_t rate) {
    rate_ = rate;
    // The same object serves every open, so the previous lag must be cleared.
    lag_ = 0;
    open_ = true;
  }
  bool isOpen() const { return open_; }
  void setLag(std::uint32_t frames) { lag_ = frames; }

  std::uint32_t rate() const override { return rate_; }
  std::uint64_t heard(std::uint64_t mixed) const override {
    // One read serves both test and subtraction, so a concurrent setLag cannot make the unsigned
    // result wrap. With lag 480, 1000 mixed frames give 520 and 300 give 0.
    const std::uint32_t lag = lag_;
    return mixed > lag ? mixed - lag : 0;
  }
  bool playing() const override { return false; }
  void close() override { open_ = false; }

 private:
  std::atomic<std::uint32_t> rate_{kDeviceRate};
  std::atomic<std::uint32_t> lag_{0};
  std::atomic<bool> open_{false};
};

// What the next open is to be: the manual device, and at which rate.
struct Wanted {
  std::mutex lock;
  bool manual = false;
  std::uint32_t rate = kDeviceRate;
};

Wanted& wanted() {
  // Never deleted, so it stays usable while static destructors run.
  static Wanted& w = *new Wanted;
  return w;
}

ManualDevice& manual() {
  static ManualDevice& device = *new ManualDevice;
  return device;
}

}  // namespace

AudioDevice* openManualDevice() {
  Wanted& w = wanted();
  std::lock_guard guard(w.lock);
  if (!w.manual) return nullptr;
  manual().open(w.rate);
  return &manual();
}

void useManualOutput(std::uint32_t rate) {
  Wanted& w = wanted();
  std::lock_guard guard(w.lock);
  w.manual = true;
  w.rate = rate == 0 ? kDeviceRate : rate;
}

void useDeviceOutput() {
  Wanted& w = wanted();
  std::lock_guard guard(w.lock);
  w.manual = false;
}

void renderManual(float* out, std::uint32_t frames) {
  if (out == nullptr || frames == 0) return;
  if (!mixFor(&manual(), out, frames)) {
    std::memset(out, 0, sizeof(float) * 2 * frames);
    return;
  }
  deleteFinishedSources();
}

void setManualLag(std::uint32_t frames) {
  // A lag set before opening is dropped.
  if (manual().isOpen()) manual().setLag(frames);
}

}  // namespace velmora::engine
