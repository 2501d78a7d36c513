// A buffer that takes the block of its samples as its own (platform::adoptSamples) answers,
// locks and sounds as one filled through Lock and Unlock with the same bytes.
#include <cstdint>
#include <vector>

#include "linux_backend.h"
#include "platform/file.h"

namespace velmora::test {
namespace {

using AdoptTest = ManualDeviceTest;

constexpr DWORD kBytes = 20001;   // rounded up to whole frames in every format but mono 8-bit
constexpr DWORD kPresent = 1500;  // the bytes "the file held"; zeros behind them
constexpr std::size_t kOffset = 6;

struct Made {
  SoundBuffer* buffer;
  bool adopted;
};

std::uint8_t patternByte(std::size_t i) { return static_cast<std::uint8_t>(91 * i + 5); }

// `room` zero bytes kOffset bytes into a block, as the reader leaves the samples of a file.
Block inFileBlock(std::size_t room) {
  auto* base = static_cast<std::uint8_t*>(platform::allocateBlock(kOffset + room));
  return Block(base + kOffset, FreeBlock{kOffset});
}

class AdoptedBlocks : public AdoptTest {
 protected:
  SoundBuffer* make(const WAVEFORMATEX& format) {
    WAVEFORMATEX f = format;
    DSBufferDesc desc{kDSBufferDescSize, 0x180E2, kBytes, 0, &f};
    SoundBuffer* buffer = nullptr;
    EXPECT_EQ(device_->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
    return buffer;
  }
  // A block as the reader leaves it: the samples from kOffset on, zeros and room behind them.
  Made adopted(const WAVEFORMATEX& format) {
    SoundBuffer* buffer = make(format);
    const std::size_t room = kBytes + 8;
    Block samples = inFileBlock(room);
    for (std::size_t i = 0; i < kPresent; ++i) samples[i] = patternByte(i);
    const bool taken = platform::adoptSamples(buffer, samples, room, kBytes, kPresent);
    EXPECT_EQ(samples == nullptr, taken);
    return {buffer, taken};
  }
  SoundBuffer* copied(const WAVEFORMATEX& format) {
    std::vector<std::uint8_t> bytes(kBytes, 0);
    for (std::size_t i = 0; i < kPresent; ++i) bytes[i] = patternByte(i);
    return create(format, bytes.data(), kBytes);
  }
  static std::vector<std::uint8_t> lockedBytes(SoundBuffer* buffer) {
    void* a1 = nullptr;
    void* a2 = nullptr;
    DWORD b1 = 0, b2 = 0;
    EXPECT_EQ(buffer->Lock(0, 0, &a1, &b1, &a2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
    const auto* p = static_cast<const std::uint8_t*>(a1);
    std::vector<std::uint8_t> bytes(p, p + b1);
    buffer->Unlock(a1, b1, a2, b2);
    return bytes;
  }
  // The buffer played alone from its start, then stopped and faded out.
  static std::vector<float> played(SoundBuffer* buffer, DWORD from, std::uint32_t frames) {
    EXPECT_EQ(buffer->SetCurrentPosition(from), DS_OK);
    EXPECT_EQ(buffer->Play(0, 0, 0), DS_OK);
    auto out = render(frames);
    buffer->Stop();
    render(4 * kFadeFrames);
    return out;
  }
};

const WAVEFORMATEX kFormats[] = {pcmFormat(1, 8, 22050),  pcmFormat(2, 8, 22050),
                                 pcmFormat(1, 16, 22050), pcmFormat(2, 24, 44100),
                                 pcmFormat(1, 32, 22050), pcmFormat(2, 32, 96000)};

TEST_F(AdoptedBlocks, SoundAndLockAsACopyOfTheSameBytes) {
  for (const WAVEFORMATEX& f : kFormats) {
    SCOPED_TRACE(std::to_string(f.wBitsPerSample) + "-bit, " + std::to_string(f.nChannels));
    const Made a = adopted(f);
    ASSERT_TRUE(a.adopted);
    SoundBuffer* c = copied(f);
    // The whole of it, the file's bytes into the zeros and on to the end.
    const std::uint32_t frames = 2 * kBytes / f.nBlockAlign * kRate / f.nSamplesPerSec;
    const auto fromAdopted = played(a.buffer, 0, frames);
    const auto fromCopy = played(c, 0, frames);
    EXPECT_GT(peak(fromCopy, 0), 0.05f);
    for (std::size_t i = 0; i < fromCopy.size(); ++i)
      ASSERT_NEAR(fromAdopted[i], fromCopy[i], 1e-6f) << "frame " << i / 2;
    EXPECT_EQ(lockedBytes(a.buffer), lockedBytes(c));

    // What a host writes into the zeros later is heard there, as in the copy.
    for (SoundBuffer* b : {a.buffer, c}) {
      void* a1 = nullptr;
      DWORD b1 = 0;
      ASSERT_EQ(b->Lock(kBytes - 1000, 400, &a1, &b1, nullptr, nullptr, 0), DS_OK);
      for (DWORD i = 0; i < b1; ++i) static_cast<std::uint8_t*>(a1)[i] = patternByte(i);
      b->Unlock(a1, b1, nullptr, 0);
    }
    const DWORD late = (kBytes - 1600) / f.nBlockAlign * f.nBlockAlign;
    const std::uint32_t lateFrames = 1600 / f.nBlockAlign * kRate / f.nSamplesPerSec;
    const auto lateAdopted = played(a.buffer, late, lateFrames);
    const auto lateCopy = played(c, late, lateFrames);
    EXPECT_GT(peak(lateCopy, 0), 0.05f);
    for (std::size_t i = 0; i < lateCopy.size(); ++i)
      ASSERT_NEAR(lateAdopted[i], lateCopy[i], 1e-6f) << "frame " << i / 2;
    a.buffer->Release();
    c->Release();
  }
}

// A buffer once locked keeps its block, and a block without room to round the size up is
// left with the caller; so is any block offered to the primary buffer.
TEST_F(AdoptedBlocks, AreTakenOnlyByNewBuffersWithRoomForThem) {
  const WAVEFORMATEX f = pcmFormat(2, 16, 22050);
  SoundBuffer* locked = make(f);
  lockedBytes(locked);
  Block block = inFileBlock(kBytes + 8);
  EXPECT_FALSE(platform::adoptSamples(locked, block, kBytes + 8, kBytes, kPresent));
  SoundBuffer* fresh = make(f);
  EXPECT_FALSE(platform::adoptSamples(fresh, block, kBytes, kBytes, kPresent));
  DSBufferDesc primaryDesc{kDSBufferDescSize, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
  SoundBuffer* primary = nullptr;
  ASSERT_EQ(device_->CreateSoundBuffer(&primaryDesc, &primary, nullptr), DS_OK);
  EXPECT_FALSE(platform::adoptSamples(primary, block, kBytes + 8, kBytes, kPresent));
  EXPECT_NE(block, nullptr);
  EXPECT_TRUE(platform::adoptSamples(fresh, block, kBytes + 8, kBytes, kPresent));
  EXPECT_EQ(block, nullptr);
  primary->Release();
  fresh->Release();
  locked->Release();
}

}  // namespace
}  // namespace velmora::test
