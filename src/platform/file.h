// File access by narrow path and large zero-filled blocks, as the wave reader needs them.
// Each backend defines these functions; the one linked in is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora {

struct PlatformFile;  // opaque: whatever the backend's open file is

namespace platform {

// Opens `path`, passed to the system unchanged, for reading in binary mode without shutting
// out other readers or writers. Null when it cannot be opened or is not a regular file (a
// pipe, a device, a directory), at once and without waiting for it; closeFile closes it.
PlatformFile* openFile(const char* path);
void closeFile(PlatformFile* file);

// Reads up to n bytes at the current position; returns how many it read.
std::size_t readFile(PlatformFile* file, void* dest, std::size_t n);
// Moves to an absolute position, which may lie past the end; false when it cannot.
bool seekFile(PlatformFile* file, std::int64_t position);
// The current position, or -1 when it cannot be told.
std::int64_t tellFile(PlatformFile* file);
// The length in bytes, or -1 when it cannot be told; the position stays where it was.
std::int64_t fileLength(PlatformFile* file);

// A block of `bytes` (at least 1) zero bytes, or null when the heap refuses it. A backend
// may back a large one with fresh pages of its own choosing; freeBlock returns it.
void* allocateBlock(std::size_t bytes);
void freeBlock(void* block) noexcept;

}  // namespace platform

// The one owner of a block from allocateBlock, for the reader's records and the sound
// buffers alike: a large one is fresh zero pages, never cleared by hand. A block may begin
// `offset` bytes into what was allocated (the samples inside the whole file's block).
struct FreeBlock {
  std::size_t offset = 0;
  void operator()(std::uint8_t* p) const noexcept { platform::freeBlock(p - offset); }
};
using Block = std::unique_ptr<std::uint8_t[], FreeBlock>;

}  // namespace velmora
