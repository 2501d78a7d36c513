#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "script.h"
#include "velmora.h"

namespace velmora::play {
namespace {

TEST(ScriptParse, AcceptsEveryArgumentForm) {
  // integers and texts run parallel to kinds. An entry of the other kind is a filler that is not
  // compared, such as the 0 beside a file name. Integers are held as 32-bit patterns, so -1 is
  // expected as 0xFFFFFFFF, while echo keeps the number as it was typed and only closes up the
  // space between words.
  struct Case {
    const char* line;
    const char* echo;
    std::vector<ScriptArg::Kind> kinds;
    std::vector<std::uint32_t> integers;
    std::vector<std::string> texts;
  };
  using K = ScriptArg::Kind;
  // A table, one case a line.
  // clang-format off
  const Case cases[] = {
      {"VelmoraVersion", "VelmoraVersion", {}, {}, {}},
      {"  DSPlay\t  3  \r", "DSPlay 3", {K::integer}, {3}, {}},
      {"DSSetPos 0 4294967295", "DSSetPos 0 4294967295", {K::integer, K::integer}, {0, 0xFFFFFFFF}, {}},
      {"DSSetVol +1 -1", "DSSetVol +1 -1", {K::integer, K::integer}, {1, 0xFFFFFFFF}, {}},
      {"DSSetPan 2 -2147483648", "DSSetPan 2 -2147483648", {K::integer, K::integer}, {2, 0x80000000}, {}},
      {"DSSetFreq 0x7 0x88780096", "DSSetFreq 0x7 0x88780096", {K::integer, K::integer}, {7, 0x88780096}, {}},
      {"DSSetFreq 0XaB 0xFFFFFFFF", "DSSetFreq 0XaB 0xFFFFFFFF", {K::integer, K::integer}, {0xAB, 0xFFFFFFFF}, {}},
      {"DSInit 8 0 window", "DSInit 8 0 window", {K::integer, K::integer, K::window}, {8, 0, 0}, {}},
      {"DSInit 8 0 0", "DSInit 8 0 0", {K::integer, K::integer, K::integer}, {8, 0, 0}, {}},
      {"DllMain 0 1 0", "DllMain 0 1 0", {K::integer, K::integer, K::integer}, {0, 1, 0}, {}},
      // Whitespace inside a string is the file name's own, and the echo keeps escapes as written.
      {"DSLoad   \"a  b.wav\"   2", "DSLoad \"a  b.wav\" 2", {K::text, K::integer}, {0, 2}, {"a  b.wav", ""}},
      {R"(DMLoad "say \"hi\" \\ C:\dir\x.mid")", R"(DMLoad "say \"hi\" \\ C:\dir\x.mid")", {K::text}, {0},
       {R"(say "hi" \ C:\dir\x.mid)"}},
      {"DMLoad \"\"", "DMLoad \"\"", {K::text}, {0}, {""}},
      // A comment after the arguments is no part of the call, nor of its echo.
      {"DSPlay 0  # boom", "DSPlay 0", {K::integer}, {0}, {}},
      {"DSLoad \"a #1.wav\" 0 #x", "DSLoad \"a #1.wav\" 0", {K::text, K::integer}, {0, 0}, {"a #1.wav", ""}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ParseResult r = parseLine(c.line);
    // Stops here on a refusal, as the statement is of use only when the line was accepted.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.statement.kind, Statement::Kind::call);
    EXPECT_EQ(r.statement.echo, c.echo);
    // Has to hold before the loop, which indexes args by the expected count.
    ASSERT_EQ(r.statement.args.size(), c.kinds.size());
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      EXPECT_EQ(r.statement.args[i].kind, c.kinds[i]);
      if (c.kinds[i] == K::integer) {
        EXPECT_EQ(r.statement.args[i].integer, c.integers[i]);
      }
      if (c.kinds[i] == K::text) {
        EXPECT_EQ(r.statement.args[i].text, c.texts[i]);
      }
    }
  }
}

TEST(ScriptParse, SkipsBlankAndCommentLinesAndReadsSleep) {
  // The last line shows that a comment is recognised before quotes are paired, or its single quote
  // would be an unterminated string.
  for (const char* line : {"", "   \t\r", "# a comment", "   #DSPlay 1", "# unbalanced \" quote"}) {
    ParseResult r = parseLine(line);
    ASSERT_TRUE(r.ok) << line;
    EXPECT_EQ(r.statement.kind, Statement::Kind::skip) << line;
  }
  ParseResult r = parseLine("  sleep   250 ");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.statement.kind, Statement::Kind::sleep);
  EXPECT_EQ(r.statement.sleepMs, 250u);
}

TEST(ScriptParse, ReadsWait) {
  struct Case {
    const char* line;
    std::uint32_t ms;
    const char* function;
    Comparison comparison;
    std::int32_t operand;
    bool last;
  };
  // The operand is signed, as results are: 0x88780096 stands for -2005401450. One case uses a tab
  // and doubled spaces, so the words of a wait may be parted by any run of them.
  const Case cases[] = {
      {"wait 5000 DSGetPos 0 > 0", 5000, "DSGetPos", Comparison::greater, 0, false},
      {"  wait 10\tDMPos   >=  last ", 10, "DMPos", Comparison::greaterOrEqual, 0, true},
      {"wait 0 DSStatus 1 != 0x88780096", 0, "DSStatus", Comparison::notEqual,
       static_cast<std::int32_t>(0x88780096), false},
      {"wait 1 DSGetVol 2 <= -100", 1, "DSGetVol", Comparison::lessOrEqual, -100, false},
      {"wait 1 DMState = 1", 1, "DMState", Comparison::equal, 1, false},
      {"wait 1 DMLen < 7", 1, "DMLen", Comparison::less, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ParseResult r = parseLine(c.line);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.statement.kind, Statement::Kind::wait);
    // A wait keeps its time limit in the same field as a sleep keeps its length.
    EXPECT_EQ(r.statement.sleepMs, c.ms);
    // A null function would crash the checks below, so the test ends here instead.
    ASSERT_NE(r.statement.function, nullptr);
    EXPECT_EQ(r.statement.function->name, c.function);
    // args holds the arguments of the called function alone: for "DSGetPos 0 > 0" that is one,
    // without the comparison and its operand.
    EXPECT_EQ(r.statement.args.size(), static_cast<std::size_t>(r.statement.function->arity));
    EXPECT_EQ(r.statement.comparison, c.comparison);
    EXPECT_EQ(r.statement.operandIsLast, c.last);
    // With `last` the operand is known only when the script runs, so there is no number to compare
    // yet.
    if (!c.last) {
      EXPECT_EQ(r.statement.operand, c.operand);
    }
  }
}

TEST(ScriptParse, RefusesWhatItCannotRun) {
  // Each line breaks one rule and must be refused by the parser alone, with no host present. The
  // numeric ones sit just past the limits: 4294967296 is one above the largest unsigned 32-bit
  // value, and -2147483649 one below the smallest signed one.
  const char* bad[] = {
      "DSFoo 1",                 // unknown name
      "dsplay 1",                // names are case-sensitive
      "DSPlay",                  // too few arguments
      "DSPlay 1 2",              // too many
      "VelmoraVersion 0",        //
      "DSPlay \"x.wav\"",        // a string where an integer goes
      "DSLoad 5 0",              // an integer where a file name goes
      "DSLoad window 0",         //
      "DSPlay window",           // window only where a handle goes
      "DSPlay 4294967296",       // beyond 32 bits
      "DSPlay -2147483649",      //
      "DSPlay 0x100000000",      //
      "DSPlay 0x",               //
      "DSPlay -0x1",             // hex takes no sign
      "DSPlay 12a",              //
      "DSPlay --1",              //
      "DSLoad \"open 0",         // unterminated string
      "DSLoad \"a\"b 0",         // string glued to a word
      "DSLoad a\"b\" 0",         //
      "\"DSPlay\" 1",            // a string is no name
      "sleep",                   //
      "sleep -5",                //
      "sleep 1 2",               //
      "sleep \"5\"",             //
      "DSPlay 1#note",           // a comment begins a word of its own
      "wait",                    //
      "wait 100",                //
      "wait 100 DSGetPos 0",     // no condition
      "wait 100 DSGetPos 0 >",   //
      "wait -1 DSGetPos 0 > 0",  //
      "wait \"1\" DSGetPos 0 > 0",
      "wait 100 DSGetPos > 0",    // the call's own arguments still count
      "wait 100 DSGetPos 0 ~ 0",  //
      "wait 100 DSGetPos 0 > x",  //
      "wait 100 DSGetPos 0 > \"0\"",
      "wait 100 sleep 5 > 0",  //
  };
  for (const char* line : bad) {
    ParseResult r = parseLine(line);
    EXPECT_FALSE(r.ok) << line;
    // A refusal without a reason would leave the user with nothing to correct.
    EXPECT_FALSE(r.error.empty()) << line;
  }
}

TEST(ScriptParse, AnUnknownNameSuggestsTheNearestOne) {
  // Suggestions ignore case ("dsplay") and cover the script's own words too ("slep"). A name far
  // from all of them must get none, since a wild guess would mislead.
  const struct {
    const char* line;
    const char* suggestion;  // empty: none
  } cases[] = {
      {"DSGetPoz 0", "did you mean DSGetPos?"},
      {"dsplay 1", "did you mean DSPlay?"},
      {"slep 10", "did you mean sleep?"},
      {"Frobnicate 1 2", ""},
  };
  for (const auto& c : cases) {
    const ParseResult r = parseLine(c.line);
    ASSERT_FALSE(r.ok) << c.line;
    EXPECT_NE(r.error.find("unknown name"), std::string::npos) << r.error;
    if (*c.suggestion != '\0') {
      EXPECT_NE(r.error.find(c.suggestion), std::string::npos) << r.error;
    } else {
      EXPECT_EQ(r.error.find("did you mean"), std::string::npos) << r.error;
    }
  }
}

TEST(ScriptFormat, PrintsSignedDecimalAndHexForNegativesWithTheirNames) {
  // The hex form is the same 32 bits read unsigned: -600 is 4294967296 - 600, or 0xFFFFFDA8. The
  // function decides whether a small number has a name: 3 from DSLoad is a failure, but 3 from
  // DSGetLen is just a length.
  const struct {
    const char* echo;
    const char* function;
    std::int32_t result;
    const char* printed;
  } cases[] = {
      {"VelmoraVersion", "VelmoraVersion", 1018, "VelmoraVersion -> 1018"},
      {"DSBye", "DSBye", 0, "DSBye -> 0"},
      {"DSPlay 3", "DSPlay", static_cast<std::int32_t>(0x88780096),
       "DSPlay 3 -> -2005401450 (0x88780096, SLOT_EMPTY)"},
      {"DSSetVol 0 1", "DSSetVol", static_cast<std::int32_t>(0x80070057),
       "DSSetVol 0 1 -> -2147024809 (0x80070057, E_INVALIDARG)"},
      // A value, and a negative number velmora.h does not name.
      {"DSGetVol 0", "DSGetVol", -600, "DSGetVol 0 -> -600 (0xFFFFFDA8)"},
      {"X", "X", INT32_MIN, "X -> -2147483648 (0x80000000)"},
      // Small codes other than success are named for the functions they belong to only.
      {"DSLoad \"a.wav\" 0", "DSLoad", 3, "DSLoad \"a.wav\" 0 -> 3 (DSLOAD_NOT_READ)"},
      {"DMLoad \"a.mid\"", "DMLoad", 2, "DMLoad \"a.mid\" -> 2 (DMLOAD_REFUSED)"},
      {"DSInit 2 0 0", "DSInit", 1, "DSInit 2 0 0 -> 1 (DSINIT_NO_DEVICE)"},
      {"DMBye", "DMBye", 4, "DMBye -> 4 (DMBYE_NOT_INITIALISED)"},
      {"DMClose", "DMClose", 1, "DMClose -> 1 (DM_NO_MUSIC)"},
      {"DMInit", "DMInit", 1, "DMInit -> 1 (DMINIT_FAILED)"},
      {"DMState", "DMState", 2, "DMState -> 2"},
      {"DSGetLen 0", "DSGetLen", 3, "DSGetLen 0 -> 3"},
      {"DSLoad \"a.wav\" 0", "DSLoad", 0, "DSLoad \"a.wav\" 0 -> 0"},
      // The echo shows control bytes as '?', as the live line does.
      {"DSLoad \"a\x1b[2J\tb.wav\" 0", "DSLoad", 0, "DSLoad \"a?[2J?b.wav\" 0 -> 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatResult(c.echo, c.function, c.result), c.printed);
}

// Stand-ins for a few exports that answer with what they were given.
std::vector<std::string> calls;
// A made-up address that is compared and never followed.
void* const kWindow = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x5150));

// Packs its arguments into the digits of the answer, so a swapped or lost one shows in the printed
// result. 8, 2 and the host's window give 800 + 20 + 1 = 821; a null window adds 0, and a
// different pointer adds 7.
extern "C" std::int32_t VELMORA_CALL fakeInit(std::int32_t count, std::int32_t priority,
                                              void* window) {
  calls.push_back("DSInit");
  return count * 100 + priority * 10 + (window == kWindow ? 1 : window == nullptr ? 0 : 7);
}
// The length proves that the name arrived whole, space included: "dir/a b.wav" has 11 characters,
// so with slot 3 the answer is 11003.
extern "C" std::int32_t VELMORA_CALL fakeLoad(const char* name, std::int32_t slot) {
  calls.push_back(std::string("DSLoad ") + name);
  return static_cast<std::int32_t>(std::strlen(name)) * 1000 + slot;
}
// Hands the bits back unchanged, so 0xFFFFFFFE comes out as -2 and shows that large unsigned
// values survive the call.
extern "C" std::int32_t VELMORA_CALL fakeSetFreq(std::int32_t, std::uint32_t frequency) {
  calls.push_back("DSSetFreq");
  return static_cast<std::int32_t>(frequency);
}
// Answers 1, 2, 3, ... on its calls, so that a wait sees its answer change.
std::int32_t positionCalls = 0;
extern "C" std::int32_t VELMORA_CALL fakeGetPos(std::int32_t) {
  calls.push_back("DSGetPos");
  return ++positionCalls;
}
extern "C" std::int32_t VELMORA_CALL fakeVersion() {
  calls.push_back("VelmoraVersion");
  return 1018;
}

// Knows just the five functions above. Other exports stay unresolved on purpose, which lets a test
// see what a script does when the library lacks one.
class FakeHost final : public ScriptHost {
 public:
  // The cast drops the real signature, so the caller must cast back to the matching one, chosen
  // from the export's description, before calling.
  AnyFunction resolve(const ExportInfo& info, std::string& error) override {
    static const std::map<std::string_view, AnyFunction> known = {
        {"DSInit", reinterpret_cast<AnyFunction>(&fakeInit)},
        {"DSLoad", reinterpret_cast<AnyFunction>(&fakeLoad)},
        {"DSSetFreq", reinterpret_cast<AnyFunction>(&fakeSetFreq)},
        {"DSGetPos", reinterpret_cast<AnyFunction>(&fakeGetPos)},
        {"VelmoraVersion", reinterpret_cast<AnyFunction>(&fakeVersion)},
    };
    auto found = known.find(info.name);
    if (found != known.end()) return found->second;
    error = "no " + std::string(info.name);
    return nullptr;
  }
  void* window() override { return kWindow; }
  // Returns at once, so long waits cost no time, and its entry shows where between the calls the
  // sleep fell. It also counts towards interruptAfter.
  void sleep(std::uint32_t ms) override { calls.push_back("sleep " + std::to_string(ms)); }
  // Ctrl-C arrives once this many calls have been made.
  int interruption() override { return calls.size() >= interruptAfter ? 130 : 0; }
  // The default is out of reach, so a script is not interrupted unless a test asks for it.
  std::size_t interruptAfter = SIZE_MAX;
};

struct Outcome {
  int status;
  std::string out, err;
};

// Runs one script from text and gathers its exit status and both outputs. The list `calls` is left
// filled for the test to inspect until the next run.
Outcome run(const std::string& script, std::size_t interruptAfter = SIZE_MAX) {
  calls.clear();
  positionCalls = 0;
  std::istringstream in(script);
  std::ostringstream out, err;
  FakeHost host;
  host.interruptAfter = interruptAfter;
  int status = runScript(in, out, err, host);
  return {status, out.str(), err.str()};
}

TEST(ScriptRun, CallsEachLineThroughTheExportAndPrintsItsResult) {
  // One line ends in CR LF and the last has no line end at all; both must run like the others. The
  // comment, the blank line and the sleep print nothing.
  Outcome r =
      run("# set up\n"
          "VelmoraVersion\n"
          "\n"
          "DSInit   8 2 window\n"
          "DSInit 1 0 0\r\n"
          "sleep 20\n"
          "DSLoad \"dir/a b.wav\" 3\n"
          "DSSetFreq 0 0xFFFFFFFE");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "VelmoraVersion -> 1018\n"
            "DSInit 8 2 window -> 821\n"
            "DSInit 1 0 0 -> 100\n"
            "DSLoad \"dir/a b.wav\" 3 -> 11003\n"
            "DSSetFreq 0 0xFFFFFFFE -> -2 (0xFFFFFFFE)\n");
  EXPECT_EQ(r.err, "");
  // The sleep stands between the right two calls, so lines run strictly in their order.
  EXPECT_EQ(calls, (std::vector<std::string>{"VelmoraVersion", "DSInit", "DSInit", "sleep 20",
                                             "DSLoad dir/a b.wav", "DSSetFreq"}));
}

// A wait repeats its call, a step's sleep between two, until the answer holds or its time is
// spent, and prints nothing; `last` is the answer of the last printed call.
TEST(ScriptRun, WaitCallsUntilTheAnswerHoldsOrItsTimeIsSpent) {
  const std::string step = "sleep " + std::to_string(kWaitStepMs);
  // The counter gives 1, 2, 3 to the first wait and 4 to the printed call. The next wait gets 5,
  // which beats `last` at once. The third cannot succeed: three steps of time allow calls at the
  // start and after each step, giving 6 to 9, and the final line prints 10.
  Outcome r =
      run("wait 1000 DSGetPos 0 >= 3\n"
          "DSGetPos 0\n"
          "wait 1000 DSGetPos 0 > last\n"
          "wait " +
          std::to_string(3 * kWaitStepMs) +
          " DSGetPos 0 = -1\n"
          "DSGetPos 0\n");
  // A wait whose time runs out is no error: the script goes on and still ends with 0.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "DSGetPos 0 -> 4\nDSGetPos 0 -> 10\n");
  EXPECT_EQ(calls,
            (std::vector<std::string>{"DSGetPos", step, "DSGetPos", step, "DSGetPos",  // 1, 2, 3
                                      "DSGetPos",                                      // 4, printed
                                      "DSGetPos",                                      // 5 > 4
                                      "DSGetPos", step, "DSGetPos", step, "DSGetPos", step,
                                      "DSGetPos", "DSGetPos"}));

  // No printed call comes before this wait, so `last` has no value and the line is refused.
  r = run("wait 100 DSGetPos 0 > last\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("line 1"), std::string::npos) << r.err;
}

// The whole script is checked before its first line runs: a mistake on a late line leaves
// every earlier one undone.
TEST(ScriptRun, ABadLineAnywhereStopsTheScriptBeforeItsFirstCall) {
  // Status 2 is for a script that is wrong in itself, 1 for a sound one that names an export the
  // host cannot find. In the fourth case the call that could set `last` comes after the wait, so
  // order counts and not mere presence.
  const struct {
    std::string script;
    int status;
    std::string said;
  } cases[] = {
      {"VelmoraVersion\n# fine\nDSPlay 1 2\nVelmoraVersion\n", 2, "line 3: DSPlay takes 1"},
      {"VelmoraVersion\nDSInit 1 0 0\nsleep 10\nDSPlai 0\n", 2,
       "line 4: unknown name 'DSPlai'; did you mean DSPlay?"},
      {"VelmoraVersion\nVelmoraVersion\nwait 100 DSGetPos 0 == 0\n", 2,
       "line 3: wait compares with one of = != < <= > >=, not '=='"},
      {"wait 100 DSGetPos 0 > last\nVelmoraVersion\n", 2, "line 1: `last` before any call"},
      {"VelmoraVersion\nDSPlay 1\nVelmoraVersion\n", 1, "line 2: no DSPlay"},
      {"VelmoraVersion\nDSLoad \"a\x1b[2J.wav\" 0 0\n", 2, "line 2: DSLoad takes 2"},
      {"VelmoraVersion\nDS\x1b[2J 0\n", 2, "line 2: unknown name 'DS?[2J'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const Outcome r = run(c.script);
    EXPECT_EQ(r.status, c.status);
    // The first line is valid in most cases and would have printed something had it run.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // A raw escape byte from the script could move the cursor or clear the user's screen.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "control bytes are shown as '?'";
    // The list is empty, so not even a sleep was begun.
    EXPECT_EQ(calls, std::vector<std::string>{});
  }
}

TEST(ScriptRun, CtrlCStopsBeforeTheNextLine) {
  // The interruption is due after one logged entry, so it is noticed once VelmoraVersion has run
  // and before the sleep starts. 130 is the shell's customary 128 plus 2, the number of SIGINT.
  Outcome r = run("VelmoraVersion\nsleep 5000\nVelmoraVersion\n", 1);
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out, "VelmoraVersion -> 1018\n");
  EXPECT_EQ(calls, std::vector<std::string>{"VelmoraVersion"});
}

TEST(ExportTable, DecoratedNamesCarryTheArgumentBytes) {
  ASSERT_EQ(exportTable().size(), 31u);
  // The stdcall form is an underscore, the name, and the bytes of its arguments at four each:
  // three make @12, two make @8, none makes @0.
  EXPECT_EQ(decoratedName(*findExport("DSInit")), "_DSInit@12");
  EXPECT_EQ(decoratedName(*findExport("DMBye")), "_DMBye@0");
  EXPECT_EQ(decoratedName(*findExport("DSLoad")), "_DSLoad@8");
  EXPECT_EQ(findExport("DSLoad")->params[0], ParamKind::fileName);
  EXPECT_EQ(findExport("DSInit")->params[2], ParamKind::handle);
  // The script's own words must stay out of the table, or a line such as "sleep 20" could be taken
  // for a call.
  EXPECT_EQ(findExport("sleep"), nullptr);
  EXPECT_EQ(findExport("wait"), nullptr);
}

}  // namespace
}  // namespace velmora::play
