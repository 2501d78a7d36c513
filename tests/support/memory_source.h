// Bytes in memory as the wave reader's source. A test may make it report another length or
// refuse to seek, and sees how many bytes the reader took from it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "wave/wave_file.h"

namespace velmora::test {

class MemorySource final : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t read(void* dest, std::size_t n) override {
    if (position_ >= size_) return 0;
    n = std::min<std::size_t>(n, size_ - static_cast<std::size_t>(position_));
    if (n != 0) std::memcpy(dest, data_ + position_, n);
    position_ += n;
    bytesRead += n;
    return n;
  }
  bool seekTo(std::int64_t position) override {
    if (failSeeks || position < 0) return false;
    position_ = static_cast<std::uint64_t>(position);
    return true;
  }
  std::int64_t tell() override { return static_cast<std::int64_t>(position_); }
  std::int64_t length() override {
    return reportedLength.value_or(static_cast<std::int64_t>(size_));
  }

  std::optional<std::int64_t> reportedLength;  // what length() answers, when set
  bool failSeeks = false;
  std::size_t bytesRead = 0;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t position_ = 0;
};

}  // namespace velmora::test
