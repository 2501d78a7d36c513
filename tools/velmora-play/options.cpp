/*
 * Turns the argument list into one Options value or one usage error, and builds the help text.
 * parseArguments goes through the arguments once, expanding each option to its full name with
 * resolveOption, and keeps the first mistake instead of returning at once. It then looks for a
 * request for help, which outranks that mistake, and last checks that what was given makes one
 * mode and that the other options fit it. The option tables drive abbreviation, suggestions and
 * the question of who takes a value, while a separate chain of comparisons stores the results, so
 * a new option needs an entry in both.
 */
#include "options.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "exports.h"
#include "text.h"

namespace velmora::play {
namespace {

constexpr const char* kUsage =
    "Usage: velmora-play [OPTION]... FILE... [--music FILE]\n"
    "  or:  velmora-play [OPTION]... --music FILE\n"
    "  or:  velmora-play [OPTION]... --script FILE|-\n"
    "  or:  velmora-play [OPTION]... --demo\n"
    "  or:  velmora-play [--library PATH] --version\n";

// Ends with the "Names:" heading on purpose: helpText puts the export names right after it, then
// kAfterNames.
constexpr const char* kHelp =
    "Play wave files and music through the Velmora sound library, run a script of\n"
    "its calls, or play a demo. The library is loaded by file name and driven only\n"
    "through its exports.\n"
    "\n"
    "Modes:\n"
    "  FILE...            play each wave file (PCM or MPEG Layer-3) once, each in a\n"
    "                     slot of its own, with a live line of positions; ends when\n"
    "                     all have ended\n"
    "  --music FILE       play a piece of music once through, alone or with the\n"
    "                     files: MIDI when the name ends in \".mid\" (lower case\n"
    "                     only), a wave otherwise\n"
    "  --script FILE      check every line of FILE (- reads standard input), then\n"
    "                     run one export call per line and print each with its\n"
    "                     result\n"
    "  --demo             play the built-in demo: a chime, a looped tone, a short\n"
    "                     tune\n"
    "\n"
    "Options:\n"
    "  --library PATH     load the library at PATH, not the one beside the program\n"
    "  --loop             loop the files and repeat the music until stopped\n"
    "  --seconds N        stop after N seconds of playing (pauses do not count);\n"
    "                     with --demo, shorten every part in proportion\n"
    "  --out FILE.wav     write what would be heard to a 16-bit stereo 48000 Hz\n"
    "                     wave file instead of a sound device (Linux), with files,\n"
    "                     --demo or --script; an existing FILE is replaced only\n"
    "                     when velmora-play wrote it\n"
    "  --force            let --out replace a file that velmora-play did not write\n"
    "  -v, --verbose      name the output opened (on Linux, SDL's driver and its\n"
    "                     device) and let the sound services' own messages (SDL,\n"
    "                     ALSA) through\n"
    "  -V, --version      print the program's version and the library's\n"
    "                     VelmoraVersion\n"
    "  -h, --help         print this help\n"
    "  --                 end the options: every argument after it is a file\n"
    "  A long option may be shortened to any start that names it alone (--vers).\n"
    "\n"
    "Keys, while files or music play and standard input is a terminal:\n"
    "  space              pause everything, or resume it\n"
    "  left, right        move every sound back or forward by one second\n"
    "  up, down           raise or lower every sound's volume by 3 dB (not the\n"
    "                     music's)\n"
    "  q                  stop and quit (as Ctrl-C does)\n"
    "\n"
    "Scripts:\n"
    "  A line is NAME ARG..., with as many arguments as the export takes: an\n"
    "  integer (decimal, or 0x hex), a file name in double quotes, or the word\n"
    "  window. \"sleep MS\" waits MS milliseconds; \"wait MS NAME ARG... OP VALUE\"\n"
    "  repeats the call until its result compared by OP (= != < <= > >=) with VALUE\n"
    "  (a number, or last: the result last printed) holds, for MS milliseconds at\n"
    "  most. A # at the start of a line, or after the arguments, begins a comment.\n"
    "  Each call prints the line, \" -> \" and its result, with the name velmora.h\n"
    "  gives a failure's result. The whole script is checked before its first call\n"
    "  runs.\n"
    "  Names:\n";

// The leading blank line separates this from the name list, whose last line helpText has already
// ended.
constexpr const char* kAfterNames =
    "\n"
    "Exit status:\n"
    "  0 all went well; 1 a file, the library or the sound device failed; 2 the\n"
    "  command line or a script line is wrong; 130 stopped by Ctrl-C.\n"
    "\n"
    "Environment:\n"
    "  SDL_AUDIODRIVER    the driver the Linux library's output opens: dummy plays\n"
    "                     silently, disk writes the raw mix to SDL_DISKAUDIOFILE\n"
    "                     (--out sets both)\n"
    "  VELMORA_SOUNDFONT  the General MIDI SoundFont (.sf2) the Linux library plays\n"
    "                     MIDI with; without it, the paths in SDL_SOUNDFONTS, then\n"
    "                     a .sf2 in /usr/share/sounds/sf2\n"
    "\n"
    "Examples:\n"
    "  velmora-play --demo\n"
    "      play the demo\n"
    "  velmora-play --loop rain.wav --music theme.mid\n"
    "      loop a sound with a piece of music, until q\n"
    "  velmora-play --seconds 10 --out scene.wav door.wav steps.wav\n"
    "      write ten seconds of two sounds to a wave file\n"
    "  echo VelmoraVersion | velmora-play --script -\n"
    "      call one export and print its result\n"
    "  VELMORA_SOUNDFONT=$HOME/sf2/piano.sf2 velmora-play --music tune.mid\n"
    "      play MIDI with a SoundFont of your own\n";

// Being in this table is what makes an option take a value, either after "=" or as the next
// argument. An option here is refused without one.
constexpr std::string_view kValueOptions[] = {"--library", "--script", "--music", "--out",
                                              "--seconds"};
// Options that refuse a value. The short ones are matched only as a whole, so letters cannot be
// combined: "-vh" is an unknown option.
constexpr std::string_view kFlags[] = {"--loop", "--demo", "--force", "--verbose", "--version",
                                       "--help", "-v",     "-V",      "-h"};

// The options in the result stay at their defaults; a caller tells failure by the error not being
// empty.
Parsed fail(std::string error) {
  Parsed p;
  p.error = std::move(error);
  return p;
}

// The views point into string literals, so a name taken from this list stays valid after the
// vector is gone. resolveOption relies on that for what it returns.
std::vector<std::string_view> knownOptions() {
  std::vector<std::string_view> known(std::begin(kValueOptions), std::end(kValueOptions));
  known.insert(known.end(), std::begin(kFlags), std::end(kFlags));
  return known;
}

// The option that `name` stands for: itself, or the one long option it is the start of;
// empty with the reason in `error` when there is none or more than one.
std::string_view resolveOption(std::string_view name, std::string& error) {
  const std::vector<std::string_view> known = knownOptions();
  // A whole name is looked for first, so an option would still be reachable if a longer one began
  // with it. This is also the only way a short option matches.
  for (std::string_view option : known)
    if (option == name) return option;
  std::vector<std::string_view> starting;
  // The size test keeps out a bare "--", which reaches here from an argument such as "--=x" and
  // would otherwise be the start of every long option.
  if (name.starts_with("--") && name.size() > 2) {
    for (std::string_view option : known)
      if (option.starts_with(name)) starting.push_back(option);
  }
  // "--vers" starts only --version and is taken for it; "--ver" also starts --verbose and falls
  // through to the ambiguity error.
  if (starting.size() == 1) return starting.front();
  if (starting.size() > 1) {
    error = "option " + std::string(name) + " is ambiguous: it could be";
    // Joins the candidates as a sentence in table order: "--s" gives "it could be --script or
    // --seconds", and three would read "a, b or c".
    for (std::size_t i = 0; i < starting.size(); ++i)
      error += (i == 0 ? " " : i + 1 == starting.size() ? " or " : ", ") + std::string(starting[i]);
    return {};
  }
  const std::string_view near = nearestName(name, known);
  error = "unknown option " + std::string(name) +
          (near.empty() ? "" : "; did you mean " + std::string(near) + "?");
  return {};
}

}  // namespace

const char* usageText() { return kUsage; }

// Fills lines of at most 79 columns with the export names, so the list follows exportTable without
// being kept by hand.
std::string helpText() {
  std::string text = kHelp;
  std::string line = "   ";
  for (const ExportInfo& e : exportTable()) {
    // The 1 is the space put before the name: a line of 60 characters still takes a name of 18,
    // but one of 19 starts the next line. With that space, the three in a fresh line make an
    // indent of four.
    if (line.size() + 1 + e.name.size() > 79) {
      text += line + "\n";
      line = "   ";
    }
    line += ' ';
    line += e.name;
  }
  // The loop adds a line only when the next name does not fit, so the last one is still waiting
  // here.
  return text + line + "\n" + kAfterNames;
}

// An empty error in the result means the options are consistent and the mode is set. Files are not
// opened or looked at here.
Parsed parseArguments(int argc, const char* const* argv) {
  Options o;
  bool demo = false, version = false, help = false, endOfOptions = false;
  bool secondsGiven = false;
  std::string firstError;  // kept until the end, as --help may still follow
  for (int i = 1; i < argc && firstError.empty(); ++i) {
    std::string_view arg = argv[i];
    // A lone "-" counts as a file name, not an option. The one in "--script -" does not get here,
    // as the option takes it as its value below.
    if (endOfOptions || arg == "-" || !arg.starts_with('-')) {
      o.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      endOfOptions = true;
      continue;
    }
    std::string_view name = arg;
    std::string value;
    bool hasValue = false;
    // Only long options are split, at the first "=": "--out=a=b.wav" gives the value "a=b.wav",
    // while "-v=1" stays whole and is unknown.
    if (std::size_t equals = arg.find('=');
        arg.starts_with("--") && equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      value = std::string(arg.substr(equals + 1));
      hasValue = true;
    }
    // From here on the name is the full one, so the comparisons below need not know about
    // abbreviations. On failure firstError has been set, and the continue ends the loop through
    // its condition.
    name = resolveOption(name, firstError);
    if (name.empty()) continue;
    bool takesValue = false;
    for (std::string_view v : kValueOptions) takesValue = takesValue || v == name;
    if (takesValue && !hasValue) {
      if (i + 1 >= argc) {
        firstError = std::string(name) + " needs a value";
        break;
      }
      // The next argument is taken whatever it looks like, even with a leading dash, and the loop
      // does not see it again.
      value = argv[++i];
    } else if (!takesValue && hasValue) {
      firstError = std::string(name) + " takes no value";
      continue;
    }

    // A repeated option overwrites the earlier value, so the last one counts; files are the
    // exception and add up.
    if (name == "--library")
      o.library = value;
    else if (name == "--script")
      o.script = value;
    else if (name == "--music")
      o.music = value;
    else if (name == "--out")
      o.out = value;
    else if (name == "--seconds") {
      char* end = nullptr;
      o.seconds = std::strtod(value.c_str(), &end);
      // Each test catches something strtod lets through: an empty string leaves the end at the
      // terminator as a full parse does, "10x" stops at the x, and "inf" and "nan" are read as
      // numbers. Zero is refused because Options uses it for no limit.
      if (value.empty() || *end != '\0' || !std::isfinite(o.seconds) || !(o.seconds > 0)) {
        firstError = "--seconds needs a positive number, not '" + value + "'";
      }
      secondsGiven = true;
    } else if (name == "--loop")
      o.loop = true;
    else if (name == "--demo")
      demo = true;
    else if (name == "--force")
      o.force = true;
    else if (name == "-v" || name == "--verbose")
      o.verbose = true;
    else if (name == "-V" || name == "--version")
      version = true;
    else if (name == "-h" || name == "--help")
      help = true;
  }
  // --help wins over any mistake before or after it.
  for (int i = 1; i < argc && !help && std::string_view(argv[i]) != "--"; ++i) {
    // This goes over the arguments from the first again, because the loop above stops at a mistake
    // and may not have reached the help option. It ends at "--", after which "-h" is a file name.
    const std::string_view arg = argv[i];
    std::string ignored;
    // With no "=", find gives npos and substr keeps the whole argument. Abbreviations count as
    // well, so "--he" asks for help; names that do not resolve are passed over here.
    help = arg == "-h" || (arg.starts_with("--") &&
                           resolveOption(arg.substr(0, arg.find('=')), ignored) == "--help");
  }
  if (help) {
    o.mode = Mode::help;
    return {o, ""};
  }
  if (!firstError.empty()) return fail(firstError);
  // Files and music are one mode, since they can play together.
  const bool play = !o.files.empty() || !o.music.empty();
  // Exactly one must remain: "--demo a.wav" counts two and is refused, "a.wav --music b.mid"
  // counts one.
  const int modes =
      (o.script.empty() ? 0 : 1) + (demo ? 1 : 0) + (version ? 1 : 0) + (play ? 1 : 0);
  if (modes == 0) return fail("nothing to do: name files to play, or use --demo or --script");
  if (modes > 1) return fail("choose one of: files to play, --script, --demo or --version");
  // One condition at most holds by now, so the order of these tests does not decide anything.
  o.mode = !o.script.empty() ? Mode::script
           : demo            ? Mode::demo
           : version         ? Mode::version
                             : Mode::play;

  if (o.force && o.out.empty()) return fail("--force goes with --out");
  // Tests secondsGiven, which records that the option was present, whatever its number.
  if (o.mode == Mode::script && (o.loop || secondsGiven)) {
    return fail(std::string(o.loop ? "--loop" : "--seconds") + " does not apply to --script");
  }
  // --seconds is let through for the demo, where it shortens the parts.
  if (o.mode == Mode::demo && o.loop) return fail("--loop does not apply to --demo");
  // --force needs no test of its own: without --out it was refused above, and with it the --out
  // test refuses both.
  if (o.mode == Mode::version && (o.loop || secondsGiven || !o.out.empty())) {
    return fail("--version takes only --library");
  }
  return {o, ""};
}

}  // namespace velmora::play
