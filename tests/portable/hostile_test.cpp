// Files a host may be handed that are not what their names say, loaded through the exports
// over the real backend: nothing blocks, nothing is printed, and what plays is what the file
// holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "portable_test.h"
#include "velmora.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    portable::useManualOutput(kRate);
    ASSERT_EQ(DSInit(2, 0, nullptr), 0);
    ASSERT_EQ(DMInit(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(DMBye(), 0);
    EXPECT_EQ(DSBye(), 0);
    portable::useDeviceOutput();
  }
};

// The answer of `load`, run on a thread of its own. While it has none, the FIFO's other end
// is opened and closed now and then, which ends an open or read blocked on it: a load that
// blocks fails its case rather than hanging the test.
std::int32_t answerOf(const std::function<std::int32_t()>& load, const fs::path& fifo,
                      bool& blocked) {
  auto answer = std::async(std::launch::async, load);
  blocked = false;
  for (int waits = 0; answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;) {
    if (++waits < 100) continue;  // a generous while: no load of a few bytes takes it
    blocked = true;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  return answer.get();
}

// A pipe, a directory or a device, whatever its name: each load answers at once that it
// cannot read the file.
TEST_F(HostileFiles, NonRegularFilesAreRefusedAtOnce) {
  const fs::path dir = tempPath("special");
  fs::create_directories(dir);
  for (const char* name : {"pipe.wav", "pipe.mid"})
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0) << name;
  fs::create_directories(dir / "folder.wav");
  fs::create_directories(dir / "folder.mid");
  struct Case {
    const char* what;
    fs::path path;
    std::int32_t dsLoad, dmLoad;
  };
  const Case cases[] = {
      {"a FIFO named as a wave", dir / "pipe.wav", 3, 3},
      {"a FIFO named as MIDI", dir / "pipe.mid", 3, 2},
      {"a directory named as a wave", dir / "folder.wav", 3, 3},
      {"a directory named as MIDI", dir / "folder.mid", 3, 2},
      {"a character device", "/dev/zero", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.path.string();
    bool blocked = false;
    EXPECT_EQ(answerOf([&] { return DSLoad(path.c_str(), 0); }, c.path, blocked), c.dsLoad);
    EXPECT_FALSE(blocked) << "DSLoad waited for a writer";
    EXPECT_EQ(answerOf([&] { return DMLoad(path.c_str()); }, c.path, blocked), c.dmLoad);
    EXPECT_FALSE(blocked) << "DMLoad waited for a writer";
  }
  EXPECT_EQ(DSStatus(0), VELMORA_SLOT_EMPTY);
  EXPECT_EQ(DMState(), 2);
}

}  // namespace
}  // namespace velmora::testing
