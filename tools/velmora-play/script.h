// The script runner: one export call per line, each printed with its result.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "exports.h"

namespace velmora::play {

struct ScriptArg {
  enum class Kind { integer, text, window } kind = Kind::integer;
  std::uint32_t integer = 0;
  std::string text;
};

// How a wait compares the call's answer with its operand, as signed 32-bit values.
enum class Comparison { equal, notEqual, less, lessOrEqual, greater, greaterOrEqual };

struct Statement {
  enum class Kind { skip, sleep, call, wait } kind = Kind::skip;
  std::string echo;  // the line with whitespace outside quotes folded to one space
  const ExportInfo* function = nullptr;  // call and wait
  std::vector<ScriptArg> args;
  std::uint32_t sleepMs = 0;  // sleep: how long; wait: the most it waits
  // wait: the condition on the call's answer, against `operand` or, with operandIsLast, the
  // answer the last printed call gave.
  Comparison comparison = Comparison::equal;
  std::int32_t operand = 0;
  bool operandIsLast = false;
};

struct ParseResult {
  bool ok = false;
  Statement statement;
  std::string error;  // why the line was refused, when !ok
};

ParseResult parseLine(std::string_view line);

// "ECHO -> RESULT" with the echo's control bytes shown as '?', and after the result what
// describeResult adds: the hex of a negative one, the name velmora.h gives it.
std::string formatResult(std::string_view echo, std::string_view function, std::int32_t result);

// What the runner needs from the program around it.
class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  // The export's function, or null with a reason in `error`.
  virtual AnyFunction resolve(const ExportInfo& info, std::string& error) = 0;
  virtual void* window() = 0;
  // Waits, or less when the program is asked to stop.
  virtual void sleep(std::uint32_t ms) = 0;
  // The exit status to stop with at once (after Ctrl-C: 130), or 0 to go on.
  virtual int interruption() { return 0; }
};

// How often a wait repeats its call, in milliseconds of sleep between two calls.
inline constexpr std::uint32_t kWaitStepMs = 10;

// Reads every line of `in` and checks it, then runs them; returns the exit status: 0 at the
// end, 2 for a line it cannot run or 1 for an export the library lacks (reported on `err` with
// its line number, before any line has run), or the host's interruption when it asks to stop
// between two lines.
int runScript(std::istream& in, std::ostream& out, std::ostream& err, ScriptHost& host);

}  // namespace velmora::play
