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

constexpr const char* kHelp =
    "Play wave files and music through the Velmora sound library, run a script of its calls,\n"
    "or play a demo. The library is loaded by file name and driven only through its exports.\n"
    "\n"
    "Modes:\n"
    "  FILE...            play each wave file (PCM or MPEG Layer-3) once, each in a slot of\n"
    "                     its own, with a live line of positions; ends when all have ended\n"
    "  --music FILE       play a piece of music once through, alone or with the files: MIDI\n"
    "                     when the name ends in \".mid\" (lower case only), a wave otherwise\n"
    "  --script FILE      run one export call per line of FILE (- reads standard input)\n"
    "                     and print each call with its result\n"
    "  --demo             play the built-in demo: a chime, a looped tone, a short tune\n"
    "\n"
    "Options:\n"
    "  --library PATH     load the library at PATH instead of the one beside the program\n"
    "  --loop             loop the files and repeat the music until stopped\n"
    "  --seconds N        stop after N seconds of playing (pauses do not count); with\n"
    "                     --demo, shorten every part in proportion\n"
    "  --out FILE.wav     write what would be heard to a 16-bit stereo 48000 Hz wave file\n"
    "                     instead of a sound device (Linux), with files, --demo or --script;\n"
    "                     an existing FILE is replaced only when velmora-play wrote it\n"
    "  --force            let --out replace an existing file that velmora-play did not write\n"
    "  -v, --verbose      name the output opened (on Linux, SDL's driver and device) and\n"
    "                     let the sound services' own messages (SDL, ALSA) through\n"
    "  --version          print the program's version and the library's VelmoraVersion\n"
    "  -h, --help         print this help\n"
    "  --                 end the options: every argument after it is a file\n"
    "\n"
    "Keys, while files or music play in a terminal:\n"
    "  space              pause everything, or resume it\n"
    "  left, right        move every sound back or forward by one second\n"
    "  up, down           raise or lower every sound's volume by 3 dB\n"
    "  q                  stop and quit (as Ctrl-C does)\n"
    "\n"
    "Scripts:\n"
    "  A line is NAME ARG..., with as many arguments as the export takes: an integer\n"
    "  (decimal, or 0x hex), a file name in double quotes, or the word window. \"sleep MS\"\n"
    "  waits MS milliseconds; \"wait MS NAME ARG... OP VALUE\" repeats the call until its\n"
    "  result compared by OP (= != < <= > >=) with VALUE (a number, or last: the result last\n"
    "  printed) holds, for MS milliseconds at most. A # at the start of a line, or after the\n"
    "  arguments, begins a comment. Each call prints the line, \" -> \" and its result.\n"
    "  Names:\n";

constexpr const char* kExitStatus =
    "\n"
    "Exit status:\n"
    "  0 all went well; 1 a file, the library or the sound device failed; 2 the command\n"
    "  line or a script line is wrong; 130 stopped by Ctrl-C.\n";

constexpr std::string_view kValueOptions[] = {"--library", "--script", "--music", "--out",
                                              "--seconds"};
constexpr std::string_view kFlags[] = {"--loop",    "--demo", "--force", "--verbose",
                                       "--version", "--help", "-v",      "-h"};

Parsed fail(std::string error) {
  Parsed p;
  p.error = std::move(error);
  return p;
}

std::string unknownOption(std::string_view arg) {
  std::vector<std::string_view> known(std::begin(kValueOptions), std::end(kValueOptions));
  known.insert(known.end(), std::begin(kFlags), std::end(kFlags));
  const std::string_view near = nearestName(arg, known);
  return "unknown option " + std::string(arg) +
         (near.empty() ? "" : "; did you mean " + std::string(near) + "?");
}

}  // namespace

const char* usageText() { return kUsage; }

std::string helpText() {
  std::string text = kHelp;
  std::string line = "   ";
  for (const ExportInfo& e : exportTable()) {
    if (line.size() + 1 + e.name.size() > 88) {
      text += line + "\n";
      line = "   ";
    }
    line += ' ';
    line += e.name;
  }
  return text + line + "\n" + kExitStatus;
}

Parsed parseArguments(int argc, const char* const* argv) {
  Options o;
  bool demo = false, version = false, help = false, endOfOptions = false;
  bool secondsGiven = false;
  std::string firstError;  // kept until the end, as --help may still follow
  for (int i = 1; i < argc && firstError.empty(); ++i) {
    std::string_view arg = argv[i];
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
    if (std::size_t equals = arg.find('=');
        arg.starts_with("--") && equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      value = std::string(arg.substr(equals + 1));
      hasValue = true;
    }
    bool takesValue = false;
    for (std::string_view v : kValueOptions) takesValue = takesValue || v == name;
    if (takesValue && !hasValue) {
      if (i + 1 >= argc) {
        firstError = std::string(name) + " needs a value (see --help)";
        break;
      }
      value = argv[++i];
    } else if (!takesValue && hasValue) {
      firstError = std::string(name) + " takes no value";
      continue;
    }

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
    else if (name == "--version")
      version = true;
    else if (name == "-h" || name == "--help")
      help = true;
    else
      firstError = unknownOption(arg);
  }
  // --help wins over any mistake before or after it.
  for (int i = 1; i < argc && !help && std::string_view(argv[i]) != "--"; ++i) {
    help = std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h";
  }
  if (help) {
    o.mode = Mode::help;
    return {o, ""};
  }
  if (!firstError.empty()) return fail(firstError);
  const bool play = !o.files.empty() || !o.music.empty();
  const int modes =
      (o.script.empty() ? 0 : 1) + (demo ? 1 : 0) + (version ? 1 : 0) + (play ? 1 : 0);
  if (modes == 0) return fail("nothing to do: name files to play, or use --demo or --script");
  if (modes > 1) return fail("choose one of: files to play, --script, --demo or --version");
  o.mode = !o.script.empty() ? Mode::script
           : demo            ? Mode::demo
           : version         ? Mode::version
                             : Mode::play;

  if (o.force && o.out.empty()) return fail("--force goes with --out");
  if (o.mode == Mode::script && (o.loop || secondsGiven)) {
    return fail(std::string(o.loop ? "--loop" : "--seconds") + " does not apply to --script");
  }
  if (o.mode == Mode::demo && o.loop) return fail("--loop does not apply to --demo");
  if (o.mode == Mode::version && (o.loop || secondsGiven || !o.out.empty())) {
    return fail("--version takes only --library");
  }
  return {o, ""};
}

}  // namespace velmora::play
