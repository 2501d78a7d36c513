// The fake music service: COM, loader, performance, segments and segment states that record
// every call, with its arguments, in one ordered log and answer as the test scripts them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/music.h"

namespace velmora::fake {

struct MusicScript {
  HRESULT createLoader = S_OK;  // CoCreateInstance of the loader class
  HRESULT createPerformance = S_OK;
  // CoCreateInstance of that class answers as scripted but hands back no object.
  bool noLoader = false;
  bool noPerformance = false;
  HRESULT initAudio = S_OK;
  HRESULT loadObjectFromFile = S_OK;
  HRESULT setObject = S_OK;
  HRESULT getObject = S_OK;
  std::deque<HRESULT> isPlaying;    // answered in turn; S_FALSE once they run out
  std::deque<MUSIC_TIME> seek;      // written by GetSeek in turn; nothing once they run out
  MUSIC_TIME newSegmentLength = 1;  // what GetLength reports until SetLength
};

// The descriptor handed to the last SetObject, and the bytes it pointed at then.
struct SeenDesc {
  DMObjectDesc desc;
  std::vector<std::uint8_t> memory;
};

// A fresh script and log. Objects from before are no longer tracked but stay allocated,
// so a stale reference is still reported rather than crashing.
void resetMusic();
MusicScript& musicScript();

// Lines such as "performance1.Stop(null, null, 0, 0)"; objects are named by kind and
// number in order of creation: loader1, performance1, segment1, state1, ...
const std::vector<std::string>& musicLog();
std::vector<std::string> takeMusicLog();  // the log so far, which is then emptied

// Objects whose references have not all been given back.
std::vector<std::string> liveMusicObjects();
// Calls through released objects, released objects passed as arguments, extra releases,
// and segments whose memory image changed under them.
const std::vector<std::string>& musicViolations();
// CoInitialize calls not yet matched by CoUninitialize.
int comInitDepth();
const std::optional<SeenDesc>& lastSetObject();

}  // namespace velmora::fake
