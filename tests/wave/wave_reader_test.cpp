/*
 * Builds RIFF files in memory, reads them, and compares the resulting blocks and sizes with what
 * each case expects. The main table goes through three routes: a temporary file, a memory source,
 * and a memory source with no image kept; one shared check judges the accepted results. Other
 * tests cover the bare chunk walk, refused input, reuse of a filled record, failed allocation and
 * the splitting of very large reads. Sizes are asserted before contents are copied out, because
 * the copy trusts the expected length and would otherwise run past a block that came out too
 * short.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "heap_cap.h"
#include "memory_source.h"
#include "riff.h"
#include "wave/riff.h"
#include "wave/wave_file.h"

namespace velmora::test {
namespace {

// Copies the block into a vector so that contents, not pointers, are compared. The block must hold
// at least `size` bytes.
Bytes blockBytes(const Block& block, std::size_t size) {
  return Bytes(block.get(), block.get() + size);
}

// Counts the entries of /proc/self/fd, so it needs Linux. The iterator's own descriptor is counted
// as well, which cancels out when two results are compared.
std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// The parentheses select the count-and-value constructor; braces would mean a list of two
// elements.
Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// The state of a record after a read that failed before any block was made.
void expectEmpty(const WaveFile& record) {
  EXPECT_EQ(record.image, nullptr);
  EXPECT_EQ(record.formatBlock, nullptr);
  EXPECT_EQ(record.dataBlock, nullptr);
  EXPECT_EQ(record.imageSize, 0);
  EXPECT_EQ(record.dataSize, 0);
  EXPECT_EQ(record.formatSize, 0u);
}

// Takes `a` by value, so the shared constants passed in stay as they are.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The two formats differ in length as well as tag (18 bytes, and 18 + 4 = 22), and the two sample
// runs in length and values, so a test can tell which chunk a block came from.
const Bytes kPcm = waveFormat(1);
const Bytes kMp3 = waveFormat(85, {1, 0, 2, 0});
const Bytes kSamples = ramp(10);
const Bytes kOddSamples = ramp(7, 100);

// One input and its outcome. An empty Bytes is not the same as nullopt: it expects a block of size
// 0 to exist. For a refused file the two expectations are not looked at.
struct WalkCase {
  const char* name;
  Bytes file;
  bool accepted;
  std::optional<Bytes> format;  // nullopt: no "fmt " block
  std::optional<Bytes> data;    // nullopt: no "data" block
};

// Covers which chunks the reader finds, which it keeps, and how it fills a block whose chunk runs
// past the end of the file.
TEST(WaveReader, ChunkWalk) {
  // The explicit length keeps the NUL; without it the identifier would be three bytes long and
  // shift the rest of the header.
  const std::string fmtNul("fmt\0", 4);
  // Example for the 2^32 - 8 case: the file header takes 12 bytes and the fmt chunk 26, so the
  // junk header is at 38 and its body at 46. Read as a signed offset, the size is -8 and leads
  // back to 38, where the walk would loop forever. Taken as unsigned it goes far past the end, so
  // the data chunk behind it is not found.
  const WalkCase cases[] = {
      {"no chunks at all", Riff().bytes(), true, std::nullopt, std::nullopt},
      {"RIFF size 0", Riff(0).chunk("fmt ", kPcm).chunk("data", kSamples).bytes(), true, kPcm,
       kSamples},
      {"RIFF size 4: chunks behind its end are walked",
       Riff(4).chunk("fmt ", kPcm).chunk("data", kSamples).bytes(), true, kPcm, kSamples},
      {"RIFF size 0xFFFFFFFF", Riff(0xFFFFFFFF).chunk("fmt ", kPcm).chunk("data", kSamples).bytes(),
       true, kPcm, kSamples},
      {"the last of each kind wins",
       Riff()
           .chunk("fmt ", kPcm)
           .chunk("data", kSamples)
           .chunk("fmt ", kMp3)
           .chunk("data", kOddSamples)
           .bytes(),
       true, kMp3, kOddSamples},
      {"other chunks are skipped",
       Riff()
           .chunk("fact", ramp(4))
           .chunk("fmt ", kPcm)
           .chunk("LIST", ramp(6))
           .chunk("data", kSamples)
           .bytes(),
       true, kPcm, kSamples},
      {"identifiers match case and blank exactly",
       Riff().chunk("FMT ", kPcm).chunk(fmtNul, kPcm).chunk("Data", kSamples).bytes(), true,
       std::nullopt, std::nullopt},
      {"the pad byte behind an odd chunk is skipped",
       Riff().chunk("junk", ramp(3)).chunk("data", kSamples).bytes(), true, std::nullopt, kSamples},
      {"an odd data chunk, its pad byte, then fmt",
       Riff().chunk("data", kOddSamples).chunk("fmt ", kPcm).bytes(), true, kPcm, kOddSamples},
      {"an odd chunk without its pad byte, then data",
       Riff().chunk("fmt ", kPcm).chunk("junk", ramp(3), 3, false).chunk("data", kSamples).bytes(),
       true, kPcm, kSamples},
      {"an odd data chunk without its pad byte, then fmt",
       Riff().chunk("data", kOddSamples, 7, false).chunk("fmt ", kPcm).bytes(), true, kPcm,
       kOddSamples},
      {"a printable pad byte before a header is still a pad byte",
       Riff().chunk("junk", ramp(3, 'a'), 3, false).raw({'x'}).chunk("data", kSamples).bytes(),
       true, std::nullopt, kSamples},
      {"an empty data chunk", Riff().chunk("data", {}).bytes(), true, std::nullopt, Bytes{}},
      {"data past the end keeps its declared size, zero-filled",
       Riff().chunk("fmt ", kPcm).chunk("data", ramp(60), 100, false).bytes(), true, kPcm,
       concat(ramp(60), zeros(40))},
      {"fmt past the end leaves the unread tail zero",
       Riff().chunk("fmt ", kPcm, 40, false).bytes(), true, concat(kPcm, zeros(22)), std::nullopt},
      {"a skip of 2^31 moves forward and ends the walk",
       Riff()
           .chunk("fmt ", kPcm)
           .chunk("junk", {}, 0x80000000u, false)
           .chunk("data", kSamples)
           .bytes(),
       true, kPcm, std::nullopt},
      {"a skip of 2^32 - 8, as a signed offset back onto its own header, ends the walk",
       Riff()
           .chunk("fmt ", kPcm)
           .chunk("junk", {}, 0xFFFFFFF8u, false)
           .chunk("data", kSamples)
           .bytes(),
       true, kPcm, std::nullopt},
      {"a header cut short ends the walk",
       Riff().chunk("fmt ", kPcm).chunk("data", kSamples).raw({'d', 'a', 't', 'a', 0x05}).bytes(),
       true, kPcm, kSamples},
      {"a data chunk too large for dataSize is refused",
       Riff().chunk("data", {}, 0x80000000u, false).bytes(), false, std::nullopt, std::nullopt},
  };

  // Compares an accepted read with its case; `image` tells whether the file's bytes were kept. A
  // failed ASSERT leaves only this lambda, so the loop below goes on to the next route.
  const auto check = [](const WalkCase& c, const WaveFile& record, bool image = true) {
    if (image) {
      ASSERT_EQ(record.imageSize, static_cast<std::int32_t>(c.file.size()));
      EXPECT_EQ(blockBytes(record.image, c.file.size()), c.file);
    } else {
      EXPECT_EQ(record.image, nullptr);
      EXPECT_EQ(record.imageSize, 0);
    }
    if (c.format) {
      ASSERT_NE(record.formatBlock, nullptr);
      ASSERT_EQ(record.formatSize, c.format->size());
      // The format block has no spare room, unlike the data block. A chunk declaring 40 bytes with
      // 18 present gives 40 for both sizes.
      EXPECT_EQ(record.formatBlockSize, record.formatSize);
      EXPECT_EQ(blockBytes(record.formatBlock, record.formatSize), *c.format);
    } else {
      EXPECT_EQ(record.formatBlock, nullptr);
      EXPECT_EQ(record.formatSize, 0u);
      EXPECT_EQ(record.formatBlockSize, 0u);
    }
    if (c.data) {
      // Holds for an empty data chunk too: its block exists although dataSize is 0.
      ASSERT_NE(record.dataBlock, nullptr);
      ASSERT_EQ(record.dataSize, static_cast<std::int32_t>(c.data->size()));
      EXPECT_EQ(blockBytes(record.dataBlock, c.data->size()), *c.data);
      // Room for a buffer to round the size up in place, readable and writable.
      ASSERT_GE(record.dataBlockSize, c.data->size() + kFrameRoom);
      // Writes to the last byte of the block, so a block smaller than its recorded size would be
      // overrun here, where a memory checker can see it. The samples have been compared by now.
      std::fill(record.dataBlock.get() + c.data->size(),
                record.dataBlock.get() + record.dataBlockSize, std::uint8_t{0});
    } else {
      EXPECT_EQ(record.dataBlock, nullptr);
      EXPECT_EQ(record.dataSize, 0);
    }
  };

  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file("case.wav", c.file);
    WaveFile fromFile;
    ASSERT_EQ(fromFile.readFromFile(file.path().c_str()), c.accepted);
    if (c.accepted) check(c, fromFile);

    // The same through the source seam, which sees every byte asked for exactly once.
    MemorySource source(c.file.data(), c.file.size());
    WaveFile fromMemory;
    ASSERT_EQ(fromMemory.readFromSource(source), c.accepted);
    // Holds for the refused case too: its data chunk is turned down only after the whole file has
    // been read.
    EXPECT_EQ(source.bytesRead, c.file.size());
    if (c.accepted) check(c, fromMemory);

    // A caller that keeps no image gets the same chunks.
    MemorySource again(c.file.data(), c.file.size());
    WaveFile samplesOnly;
    ASSERT_EQ(samplesOnly.readFromSource(again, PcmImage::none), c.accepted);
    if (c.accepted) check(c, samplesOnly, false);
  }
}

// A bad length or a failed seek must be noticed before the first read, and must still clear what
// the record held.
TEST(WaveReader, RefusesASourceItCannotRead) {
  const Bytes wave = Riff().chunk("fmt ", kPcm).chunk("data", kSamples).bytes();
  const std::int64_t kTwoTo31 = std::int64_t{1} << 31;
  // The wave is 12 + 26 + 18 = 56 bytes long. A reported length of 2^32 + 56 cut to 32 bits would
  // be 56 again and look right, so the length has to be checked at its full width.
  const struct {
    const char* name;
    std::optional<std::int64_t> length;
    bool failSeeks;
  } cases[] = {
      {"a length that cannot be told", -1, false},
      {"a length of 2^31", kTwoTo31, false},
      {"a length of 2^32 and the file's, which 32 bits would wrap to the file's",
       (kTwoTo31 << 1) + static_cast<std::int64_t>(wave.size()), false},
      {"a failed seek", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WaveFile record;
    MemorySource good(wave.data(), wave.size());
    // Fills the record first; otherwise finding it empty after the refusal would prove nothing.
    ASSERT_TRUE(record.readFromSource(good));

    MemorySource source(wave.data(), wave.size());
    source.reportedLength = c.length;
    source.failSeeks = c.failSeeks;
    EXPECT_FALSE(record.readFromSource(source));
    EXPECT_EQ(source.bytesRead, 0u);
    // The earlier blocks are gone, and no new one was made.
    expectEmpty(record);
  }
}

// What each caller of the walk builds on: the declared size, the bytes present, and where
// the next header is looked for.
TEST(RiffChunkWalk, YieldsDeclaredSizeAndPresentBytes) {
  // A copy of what the walk yields, with the identifier as an owned string. The defaulted
  // comparison lets whole vectors be compared.
  struct Seen {
    std::string id;
    std::uint32_t size;
    std::size_t present;
    bool operator==(const Seen&) const = default;
  };
  // In the last case the junk chunk declares 2^32 - 1 bytes, but only its 2 bytes and the 10 of
  // the data chunk behind it are there, so 12 are present and the data chunk is not seen as one of
  // its own.
  const struct {
    const char* name;
    Bytes file;
    std::vector<Seen> chunks;
  } cases[] = {
      {"nothing behind the file header", Riff().bytes(), {}},
      {"a header cut short ends the walk",
       Riff().chunk("fmt ", kPcm).raw({'d', 'a', 't', 'a', 1}).bytes(),
       {{"fmt ", 18, 18}}},
      {"the pad byte is stepped over",
       Riff().chunk("junk", ramp(3)).chunk("data", ramp(2)).bytes(),
       {{"junk", 3, 3}, {"data", 2, 2}}},
      {"a missing pad byte: the next header stands in its place",
       Riff().chunk("junk", ramp(3), 3, false).chunk("data", ramp(2)).bytes(),
       {{"junk", 3, 3}, {"data", 2, 2}}},
      {"an odd chunk whose pad byte is missing ends the file",
       Riff().chunk("junk", ramp(3), 3, false).bytes(),
       {{"junk", 3, 3}}},
      {"a chunk past the end keeps its declared size and what is there",
       Riff().chunk("data", ramp(60), 100, false).bytes(),
       {{"data", 100, 60}}},
      {"a size of 2^32 - 1 ends the walk without wrapping",
       Riff().chunk("junk", ramp(2), 0xFFFFFFFFu, false).chunk("data", ramp(2)).bytes(),
       {{"junk", 0xFFFFFFFFu, 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Seen> seen;
    riff::ChunkWalk walk(c.file.data(), c.file.size());
    for (riff::Chunk chunk; walk.next(chunk);) {
      // Callers may read `present` bytes from `body`, so that span must stay inside the buffer
      // even when the declared size does not.
      ASSERT_LE(chunk.present, chunk.size);
      ASSERT_LE(chunk.body + chunk.present, c.file.data() + c.file.size());
      seen.push_back({std::string(chunk.id), chunk.size, chunk.present});
    }
    // Compares order and number as well, so an extra or missing chunk fails.
    EXPECT_EQ(seen, c.chunks);
  }
  riff::Chunk chunk;
  EXPECT_FALSE(riff::ChunkWalk(nullptr, 0).next(chunk));
  // kPcm holds 18 bytes, but the walk is told of 8 and has to go by that.
  EXPECT_FALSE(riff::ChunkWalk(kPcm.data(), 8).next(chunk)) << "shorter than the file header";
}

// Refusal for a wrong or incomplete file header, which comes after the image is read and before
// any chunk is kept.
TEST(WaveReader, RefusesWhatIsNotRiffWave) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"empty file", {}},
      {"shorter than RIFF", {'R', 'I', 'F'}},
      {"RIFF and nothing behind it", {'R', 'I', 'F', 'F', 0, 0}},
      {"not RIFF", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
      {"lower-case riff", Bytes{'r', 'i', 'f', 'f', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
      {"form not WAVE", Riff(4, "AVI ").chunk("data", kSamples).bytes()},
  };
  // Taken before the loop, so one descriptor left open by any case shows in the count at the end.
  const std::size_t descriptorsBefore = openDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file("case.wav", c.file);
    WaveFile record;
    EXPECT_FALSE(record.readFromFile(file.path().c_str()));
    // What was read before the refusal stays: the whole file.
    ASSERT_EQ(record.imageSize, static_cast<std::int32_t>(c.file.size()));
    EXPECT_EQ(blockBytes(record.image, c.file.size()), c.file);
    EXPECT_EQ(record.formatBlock, nullptr);
    EXPECT_EQ(record.dataBlock, nullptr);
  }
  EXPECT_EQ(openDescriptors(), descriptorsBefore) << "a refused file was left open";
}

// One record goes through a good read and then three paths that cannot be read: a missing file, a
// null path and a directory.
TEST(WaveReader, EmptiesTheRecordFirstEvenWhenTheFileCannotBeOpened) {
  TempFile good("good.wav", Riff().chunk("fmt ", kPcm).chunk("data", kSamples).bytes());
  WaveFile record;
  ASSERT_TRUE(record.readFromFile(good.path().c_str()));
  ASSERT_NE(record.dataBlock, nullptr);

  const std::string missing = good.path() + ".missing";
  EXPECT_FALSE(record.readFromFile(missing.c_str()));
  expectEmpty(record);

  EXPECT_FALSE(record.readFromFile(nullptr));
  EXPECT_FALSE(record.readFromFile(::testing::TempDir().c_str())) << "a directory is no wave file";
}

TEST(WaveReader, ABlockTheHeapRefusesFailsTheRead) {
  // Without the cap the system might grant such large blocks, and the read would then not fail.
  if (!kAllocationsCapped) GTEST_SKIP() << "needs the sanitizer's allocation cap";
  // The second size, 0x7FFFFFF0, still fits a signed 32-bit dataSize, so it is the allocation that
  // has to fail and not the range check.
  const Bytes cases[] = {
      Riff().chunk("fmt ", kPcm, 0xFFFFFFF0u, false).bytes(),
      Riff().chunk("fmt ", kPcm).chunk("data", kSamples, 0x7FFFFFF0u, false).bytes(),
  };
  for (const Bytes& bytes : cases) {
    TempFile file("huge.wav", bytes);
    WaveFile record;
    EXPECT_FALSE(record.readFromFile(file.path().c_str()));
  }
}

// Records the reads it is asked for; writes nothing.
class RecordingSource final : public ByteSource {
 public:
  // `base` is the start of the block that reads are aimed at; offsets are counted from it.
  explicit RecordingSource(const std::uint8_t* base) : base_(base) {}
  // Reports each read as complete, so the caller moves on to its next piece without any memory
  // being touched.
  std::size_t read(void* dest, std::size_t n) override {
    reads.emplace_back(static_cast<std::size_t>(static_cast<const std::uint8_t*>(dest) - base_), n);
    return n;
  }
  bool seekTo(std::int64_t) override { return true; }
  std::int64_t tell() override { return 0; }
  std::int64_t length() override { return 0; }
  std::vector<std::pair<std::size_t, std::size_t>> reads;  // offset into the block, count

 private:
  const std::uint8_t* base_;
};

// Checks where each piece lands and how long it is, for counts up to the largest 32-bit value.
TEST(WaveReader, ReadInPiecesAsksNoReadForMoreThan2To31Minus1) {
  // Address space only: the source never touches it.
  const std::size_t span = 0x100000000ull;
  // A real mapping of 2^32 bytes keeps even the farthest destination, offset 0xFFFFFFFE, inside
  // one block. PROT_NONE makes any access to it fault.
  void* reserved =
      ::mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  auto* block = static_cast<std::uint8_t*>(reserved);

  using Reads = std::vector<std::pair<std::size_t, std::size_t>>;
  // A full piece is followed by another read even when nothing is left, hence the zero-length one
  // after exactly 0x7FFFFFFF bytes. The largest count splits into 0x7FFFFFFF + 0x7FFFFFFF + 1.
  const struct {
    std::uint32_t n;
    Reads expected;
  } cases[] = {
      {0, {{0, 0}}},
      {10, {{0, 10}}},
      {0x7FFFFFFF, {{0, 0x7FFFFFFF}, {0x7FFFFFFF, 0}}},
      {0x80000000u, {{0, 0x7FFFFFFF}, {0x7FFFFFFF, 1}}},
      {0xFFFFFFFFu, {{0, 0x7FFFFFFF}, {0x7FFFFFFF, 0x7FFFFFFF}, {0xFFFFFFFE, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    RecordingSource source(block);
    readInPieces(source, block, c.n);
    EXPECT_EQ(source.reads, c.expected);
  }
  ::munmap(reserved, span);
}

}  // namespace
}  // namespace velmora::test
