#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/linux/directmusic/objects.h"
#include "platform/linux/directmusic/text.h"
#include "platform/linux/engine/music/soundfont.h"
#include "platform/linux/engine/music/synth.h"

namespace velmora::engine::music {
namespace {

struct FileCloser {
  void operator()(PlatformFile* file) const { platform::closeFile(file); }
};

// Through the same file access as the wave reader: a pipe or a device is refused at once.
bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<PlatformFile, FileCloser> file(platform::openFile(path.c_str()));
  if (!file) return false;
  const std::int64_t length = platform::fileLength(file.get());
  if (length < 0 || static_cast<std::uint64_t>(length) > bytes.max_size()) return false;
  bytes.resize(static_cast<std::size_t>(length));
  // A file cut short since its length was told gives what it still holds.
  bytes.resize(platform::readFile(file.get(), bytes.data(), bytes.size()));
  return true;
}

HRESULT checkDescriptor(const DMObjectDesc* desc) {
  if (desc == nullptr) return E_POINTER;
  if (desc->dwSize != kObjectDescSize) return E_INVALIDARG;
  if ((desc->dwValidData & DMUS_OBJ_CLASS) == 0 ||
      !sameGuid(desc->guidClass, CLSID_DirectMusicSegment))
    return DMUS_E_LOADER_NOCLASSID;
  // Only memory images are described to this loader.
  if ((desc->dwValidData & DMUS_OBJ_MEMORY) == 0 || desc->pbMemData == nullptr ||
      desc->llMemLength <= 0 ||
      static_cast<std::uint64_t>(desc->llMemLength) > std::numeric_limits<std::size_t>::max())
    return E_INVALIDARG;
  return S_OK;
}

}  // namespace

HRESULT createSegment(const std::uint8_t* data, std::size_t size, MusicSegment** segment) {
  if (looksLikeMidi(data, size)) {
    MidiSequence sequence;
    const HRESULT hr = parseSmf(data, size, sequence);
    if (hr < 0) return hr;
    // Without instruments a MIDI piece could never sound: refuse it now, not at play. The
    // performance plays it with the first SoundFont found that FluidSynth loads.
    std::string soundFont;
    for (std::string& candidate : soundFontCandidates()) {
      const HRESULT loaded = checkSoundFont(candidate);
      if (loaded == E_OUTOFMEMORY) return loaded;
      if (loaded >= 0) {
        soundFont = std::move(candidate);
        break;
      }
    }
    if (soundFont.empty()) return DMUS_E_SYNTHNOTCONFIGURED;
    *segment = new Segment(std::move(sequence), std::move(soundFont));
    return S_OK;
  }
  if (looksLikeWave(data, size)) {
    PcmWave wave;
    const HRESULT hr = readPcmWave(data, size, wave);
    if (hr < 0) return hr;
    *segment = new Segment(std::move(wave));
    return S_OK;
  }
  return DMUS_E_UNSUPPORTED_STREAM;
}

HRESULT Loader::LoadObjectFromFile(const GUID& classId, const GUID& interfaceId,
                                   const WCHAR* fileName, MusicSegment** segment) {
  if (segment == nullptr) return E_POINTER;
  *segment = nullptr;
  if (fileName == nullptr) return E_POINTER;
  if (!sameGuid(classId, CLSID_DirectMusicSegment)) return REGDB_E_CLASSNOTREG;
  if (!sameGuid(interfaceId, IID_IDirectMusicSegment8)) return E_NOINTERFACE;
  return outOfMemoryAsResult([&] { return loadFromFile(fileName, segment); });
}

HRESULT Loader::loadFromFile(const WCHAR* fileName, MusicSegment** segment) {
  // A name is at most kMaxPath wide characters with its terminator.
  std::size_t length = 0;
  while (length < static_cast<std::size_t>(kMaxPath) && fileName[length] != 0) ++length;
  if (length == static_cast<std::size_t>(kMaxPath)) return DMUS_E_LOADER_BADPATH;
  if (length == 0) return DMUS_E_LOADER_FAILEDOPEN;
  const std::string path = utf16ToUtf8(std::u16string_view(fileName, length));
  std::vector<std::uint8_t> bytes;
  if (!readWholeFile(path, bytes)) return DMUS_E_LOADER_FAILEDOPEN;
  return createSegment(bytes.data(), bytes.size(), segment);
}

HRESULT Loader::SetObject(DMObjectDesc* desc) { return checkDescriptor(desc); }

HRESULT Loader::GetObject(DMObjectDesc* desc, const GUID& interfaceId, MusicSegment** segment) {
  if (segment == nullptr) return E_POINTER;
  *segment = nullptr;
  const HRESULT hr = checkDescriptor(desc);
  if (hr < 0) return hr;
  if (!sameGuid(interfaceId, IID_IDirectMusicSegment8)) return E_NOINTERFACE;
  // The image is read now and nothing of it is kept.
  return outOfMemoryAsResult([&] {
    return createSegment(desc->pbMemData, static_cast<std::size_t>(desc->llMemLength), segment);
  });
}

}  // namespace velmora::engine::music
