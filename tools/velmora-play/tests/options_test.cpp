// The command line: what each mode takes, what it refuses, and the help.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "exports.h"
#include "options.h"

namespace velmora::play {
namespace {

// Takes its list by value so that it can put the program name in front, where argv[0] belongs; a
// test then writes just what a user would type after it.
Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "velmora-play");
  return parseArguments(static_cast<int>(args.size()), args.data());
}

TEST(Arguments, EachModeTakesItsOwnOptions) {
  // Covers the value joined by "=" (--seconds=2.5) and the value as the next word (--out x.wav).
  // The bare --loop must leave a.wav alone, as it takes no value.
  Parsed p = parse(
      {"--loop", "a.wav", "--music", "t.mid", "--seconds=2.5", "--out", "x.wav", "--force", "-v"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.mode, Mode::play);
  EXPECT_EQ(p.options.files, std::vector<std::string>{"a.wav"});
  EXPECT_EQ(p.options.music, "t.mid");
  EXPECT_TRUE(p.options.loop && p.options.force && p.options.verbose);
  EXPECT_EQ(p.options.seconds, 2.5);
  EXPECT_EQ(p.options.out, "x.wav");

  p = parse({"--music", "t.mid", "--loop"});  // music alone repeats
  EXPECT_EQ(p.options.mode, Mode::play);
  // After "--" a word is a file name even if it looks like an option, and so is a lone "-".
  p = parse({"--", "--odd name.wav", "-"});
  EXPECT_EQ(p.options.files, (std::vector<std::string>{"--odd name.wav", "-"}));
  p = parse({"--script", "-", "--out", "scene.wav"});
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.options.mode, Mode::script);
  // --demo takes --seconds and --out, though --loop beside it is refused further down.
  EXPECT_EQ(parse({"--demo", "--seconds", "5", "--out", "d.wav"}).options.mode, Mode::demo);
  EXPECT_EQ(parse({"--library", "x.so", "--version"}).options.mode, Mode::version);
  // The unknown option comes first, yet help is still given, so a bad word before --help must not
  // end the parse with an error.
  EXPECT_EQ(parse({"a.wav", "--frobnicate", "--help"}).options.mode, Mode::help) << "--help wins";
}

// A long option may be cut to any start that names it alone, as getopt_long takes them.
TEST(Arguments, TakeShortFormsAndUnambiguousStarts) {
  // Case matters in the short forms: -V is the version, -v is verbose.
  EXPECT_EQ(parse({"-V"}).options.mode, Mode::version);
  // --verbose and --version part after "--ver", so one more letter is enough to choose.
  EXPECT_EQ(parse({"--vers"}).options.mode, Mode::version);
  EXPECT_EQ(parse({"--verb", "--demo"}).options.verbose, true);
  EXPECT_EQ(parse({"--he", "--frobnicate"}).options.mode, Mode::help);
  EXPECT_EQ(parse({"a.wav", "--frobnicate", "--he"}).options.mode, Mode::help) << "--he wins";
  // A shortened name takes its value either way, joined or as the next word. "--lo" is enough for
  // --loop because --library already differs at its second letter.
  Parsed p = parse({"--sec=2.5", "--lo", "--mus", "t.mid", "--o", "x.wav", "--f", "a.wav"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.seconds, 2.5);
  EXPECT_TRUE(p.options.loop && p.options.force);
  EXPECT_EQ(p.options.music, "t.mid");
  EXPECT_EQ(p.options.out, "x.wav");
  EXPECT_EQ(parse({"--scr", "s.txt"}).options.script, "s.txt");
  // The whole message is compared here, so the candidates and their order are part of what is
  // promised.
  EXPECT_EQ(parse({"--l", "a.wav"}).error,
            "option --l is ambiguous: it could be --library or --loop");
  EXPECT_EQ(parse({"--ver"}).error,
            "option --ver is ambiguous: it could be --verbose or --version");
  EXPECT_EQ(parse({"--s", "3", "a.wav"}).error,
            "option --s is ambiguous: it could be --script or --seconds");
}

TEST(Arguments, WhatAModeWouldIgnoreIsRefused) {
  // Each error is a piece of the message, so the wording around it may change. Where an option was
  // cut short, as in "--ou", the message must name it in full. "nan" and "2s" are there because
  // number parsing alone may accept the first and stop early in the second.
  const struct {
    std::vector<const char*> args;
    const char* error;
  } cases[] = {
      {{}, "nothing to do"},
      {{"--demo", "a.wav"}, "choose one of"},
      {{"--script", "s.txt", "--demo"}, "choose one of"},
      {{"--version", "--demo"}, "choose one of"},
      {{"--script", "s.txt", "--loop"}, "--loop does not apply to --script"},
      {{"--script", "s.txt", "--seconds", "3"}, "--seconds does not apply to --script"},
      {{"--demo", "--loop"}, "--loop does not apply to --demo"},
      {{"--version", "--out", "x.wav"}, "--version takes only --library"},
      {{"--force", "a.wav"}, "--force goes with --out"},
      {{"--seconds", "0", "a.wav"}, "positive number"},
      {{"--seconds", "nan", "a.wav"}, "positive number"},
      {{"--seconds", "2s", "a.wav"}, "positive number"},
      {{"a.wav", "--out"}, "--out needs a value"},
      {{"a.wav", "--ou"}, "--out needs a value"},
      {{"--loop=yes", "a.wav"}, "--loop takes no value"},
      {{"--frobnicate", "a.wav"}, "unknown option --frobnicate"},
      {{"--lop", "a.wav"}, "did you mean --loop?"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    // The first case has no arguments, so the failure text must not touch args[0] there.
    EXPECT_NE(p.error.find(c.error), std::string::npos)
        << (c.args.empty() ? "(none)" : c.args[0]) << ": " << p.error;
  }
}

TEST(Help, ExplainsEveryOptionAndKeyAndListsEveryScriptName) {
  const std::string help = helpText();
  // Some entries carry their surroundings on purpose: a bare "--" would be found inside "--loop",
  // while "  --  " matches just the entry for the separator itself. The headings are joined to
  // their first line, so that line must follow directly.
  for (const char* word : {"--library",
                           "--loop",
                           "--music",
                           "--seconds",
                           "--out",
                           "--force",
                           "--verbose",
                           "--version",
                           "-V,",
                           "--help",
                           "--script",
                           "--demo",
                           "  --  ",
                           "space",
                           "left, right",
                           "up, down",
                           "130",
                           "\nEnvironment:\n  SDL_AUDIODRIVER  ",
                           "\n  VELMORA_SOUNDFONT  ",
                           "\nExamples:\n  velmora-play --demo\n"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  const std::size_t names = help.find("Names:");
  // Without this stop, npos + 6 would wrap round to a small offset and the wrong part of the text
  // would be read.
  ASSERT_NE(names, std::string::npos);
  // Skips the six characters of "Names:" and takes what lies before the exit statuses, to be split
  // at whitespace into single names.
  std::istringstream listed(help.substr(names + 6, help.find("Exit status:") - names - 6));
  std::set<std::string> words{std::istream_iterator<std::string>(listed),
                              std::istream_iterator<std::string>()};
  // sleep is a word of the script language and not an export. Anything else listed there has to be
  // in the export table, and an export missing from the help fails the comparison as well.
  words.erase("sleep");
  std::set<std::string> exports;
  for (const ExportInfo& e : exportTable()) exports.emplace(e.name);
  EXPECT_EQ(words, exports);
  for (std::size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos;
       start = end + 1) {
    // 79 characters leave the last of 80 columns free, so no line wraps there.
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
}

}  // namespace
}  // namespace velmora::play
