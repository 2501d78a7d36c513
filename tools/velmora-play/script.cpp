/*
 * Turns a text script into export calls and runs them in two phases. parseLine splits a line with
 * tokenize, checks it against the export table and yields a Statement; runScript collects these
 * with their resolved functions and starts running only once the whole input has passed. The
 * answer of a plain call is printed and kept, so that a later wait can compare against it, while a
 * sleep or wait prints nothing. The host supplies the functions, the window, the sleeping and the
 * request to stop.
 */
#include "script.h"

#include <istream>
#include <limits>
#include <optional>
#include <utility>
#include <ostream>

#include "result_names.h"
#include "text.h"

namespace velmora::play {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// An unquoted token leaves value empty and has its text in raw only. Code that looks for a keyword
// must compare raw and check quoted: "window" in quotes is a file name, not the window.
struct Token {
  bool quoted = false;
  std::string raw;    // as written, quotes and escapes included
  std::string value;  // a quoted token's text with its escapes resolved
};

// Splits a line into words and quoted strings; false with a reason for an unterminated string.
bool tokenize(std::string_view line, std::vector<Token>& tokens, std::string& error) {
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && isSpace(line[i])) ++i;
    // A word that starts with # begins a comment, which runs to the end of the line.
    if (i == line.size() || line[i] == '#') return true;
    Token token;
    if (line[i] == '"') {
      token.quoted = true;
      std::size_t start = i++;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i];
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        // Only \" and \\ are escapes; any other backslash stays, so Windows paths read as written.
        if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
          // Both bytes are consumed together, so in "a\\" the second backslash is used up and the
          // last quote closes the string.
          token.value += line[i + 1];
          i += 2;
          continue;
        }
        token.value += c;
        ++i;
      }
      if (!closed) {
        error = "unterminated string";
        return false;
      }
      // Without this check "a"b would become two tokens although no space parts them.
      if (i < line.size() && !isSpace(line[i])) {
        error = "a string must be followed by a space or the end of the line";
        return false;
      }
      token.raw = std::string(line.substr(start, i - start));
    } else {
      std::size_t start = i;
      while (i < line.size() && !isSpace(line[i])) {
        if (line[i] == '"') {
          error = "a quote inside a word";
          return false;
        }
        ++i;
      }
      token.raw = std::string(line.substr(start, i - start));
    }
    tokens.push_back(std::move(token));
  }
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal with an optional sign (-2147483648 .. 4294967295) or 0x hex up to 8 digits,
// kept as its 32 bits.
bool parseInteger(std::string_view text, std::uint32_t& value) {
  // A bare 0x is too short for this branch and fails below at the x. A sign is handled only below,
  // so -0x10 is refused as well.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::string_view digits = text.substr(2);
    std::uint64_t v = 0;
    for (char c : digits) {
      int d = digitValue(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<std::uint64_t>(d);
      // Checked after each digit, so v is below 2^32 before the next multiplication and the 64-bit
      // value cannot wrap, however long the text is.
      if (v > std::numeric_limits<std::uint32_t>::max()) return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
  }
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  if (negative) {
    if (v > std::uint64_t{1} << 31) return false;
    // Two's complement by hand: -1 becomes 2^32 - 1 = 0xFFFFFFFF and -2147483648 becomes
    // 0x80000000. For -0 the result is 2^32, which the cast below cuts to 0.
    v = (std::uint64_t{1} << 32) - v;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

const char* kindName(ParamKind kind) {
  switch (kind) {
    case ParamKind::integer: return "an integer";
    case ParamKind::fileName: return "a quoted file name";
    case ParamKind::handle: return "`window` or an integer";
  }
  return "?";
}

ParseResult failure(std::string why) {
  ParseResult result;
  result.error = std::move(why);
  return result;
}

// The export and its arguments from tokens[first, end) into the statement, or a reason.
std::string parseCall(const std::vector<Token>& tokens, std::size_t first, std::size_t end,
                      Statement& st) {
  const Token& head = tokens[first];
  if (head.quoted) return "a line starts with a name, not a string";
  // end is one past the last argument. In `wait 500 DSStatus 0 = 0` the call has first 2 and end
  // 4, which gives 4 - 2 - 1 = 1 argument. The caller must pass an end above first, or this
  // unsigned subtraction wraps.
  const std::size_t given = end - first - 1;
  const ExportInfo* info = findExport(head.raw);
  if (info == nullptr) {
    // sleep and wait are words that parseLine handles itself, so they are added by hand for a
    // misspelled one to get a suggestion.
    std::vector<std::string_view> names = {"sleep", "wait"};
    for (const ExportInfo& e : exportTable()) names.push_back(e.name);
    const std::string_view near = nearestName(head.raw, names);
    return "unknown name '" + head.raw + "'" +
           (near.empty() ? "" : "; did you mean " + std::string(near) + "?");
  }
  if (given != static_cast<std::size_t>(info->arity)) {
    return head.raw + " takes " + std::to_string(info->arity) + " argument" +
           (info->arity == 1 ? "" : "s") + ", not " + std::to_string(given);
  }
  st.function = info;
  for (std::size_t i = 0; i < given; ++i) {
    const Token& token = tokens[first + 1 + i];
    ParamKind kind = info->params[i];
    ScriptArg arg;
    bool fits = false;
    if (token.quoted) {
      arg.kind = ScriptArg::Kind::text;
      arg.text = token.value;
      fits = kind == ParamKind::fileName;
    } else if (token.raw == "window") {
      arg.kind = ScriptArg::Kind::window;
      fits = kind == ParamKind::handle;
    } else if (parseInteger(token.raw, arg.integer)) {
      arg.kind = ScriptArg::Kind::integer;
      // An integer suits a handle parameter too; a mismatch is only noted here, so that the
      // message below can name what the parameter wants.
      fits = kind != ParamKind::fileName;
    } else {
      return "argument " + std::to_string(i + 1) + " of " + head.raw + ": '" + token.raw +
             "' is not an integer, a quoted file name or `window`";
    }
    if (!fits) {
      return "argument " + std::to_string(i + 1) + " of " + head.raw + " must be " + kindName(kind);
    }
    st.args.push_back(std::move(arg));
  }
  return "";
}

bool parseComparison(const Token& token, Comparison& comparison) {
  static const std::pair<std::string_view, Comparison> known[] = {
      {"=", Comparison::equal},   {"!=", Comparison::notEqual},
      {"<", Comparison::less},    {"<=", Comparison::lessOrEqual},
      {">", Comparison::greater}, {">=", Comparison::greaterOrEqual},
  };
  for (const auto& [text, value] : known) {
    if (!token.quoted && token.raw == text) {
      comparison = value;
      return true;
    }
  }
  return false;
}

// Both sides are signed, so an operand written 0xFFFFFFFF compares as -1, and a negative error
// answer is less than 0.
bool holds(Comparison comparison, std::int32_t value, std::int32_t operand) {
  switch (comparison) {
    case Comparison::equal: return value == operand;
    case Comparison::notEqual: return value != operand;
    case Comparison::less: return value < operand;
    case Comparison::lessOrEqual: return value <= operand;
    case Comparison::greater: return value > operand;
    case Comparison::greaterOrEqual: return value >= operand;
  }
  return false;
}

// "sleep MS" and "wait MS": a number of milliseconds, never negative.
bool parseMilliseconds(const Token& token, std::uint32_t& ms) {
  // The sign is looked for in the text because parseInteger turns -5 into 4294967291. ms may
  // already be overwritten when this answers false.
  return !token.quoted && parseInteger(token.raw, ms) && !token.raw.starts_with('-');
}

}  // namespace

ParseResult parseLine(std::string_view line) {
  ParseResult result;
  result.ok = true;
  Statement& st = result.statement;
  std::size_t first = 0;
  while (first < line.size() && isSpace(line[first])) ++first;
  // A blank or comment line returns ok with the kind still skip. Past this point the line has a
  // first word, so a successful tokenize leaves at least one token and tokens[0] exists.
  if (first == line.size() || line[first] == '#') return result;

  std::vector<Token> tokens;
  std::string error;
  if (!tokenize(line, tokens, error)) return failure(error);

  for (const Token& token : tokens) {
    if (!st.echo.empty()) st.echo += ' ';
    st.echo += token.raw;
  }

  const Token& head = tokens[0];
  if (!head.quoted && head.raw == "sleep") {
    if (tokens.size() != 2 || !parseMilliseconds(tokens[1], st.sleepMs)) {
      return failure("sleep takes one number of milliseconds");
    }
    st.kind = Statement::Kind::sleep;
    return result;
  }

  if (!head.quoted && head.raw == "wait") {
    const char* form = "wait takes milliseconds, a call, a comparison and a number or `last`";
    const std::size_t n = tokens.size();
    // The shortest wait has five tokens, as in `wait 500 DMPos > 100`. The comparison and the
    // operand are found from the end, since the number of arguments before them varies with the
    // export.
    if (n < 5 || !parseMilliseconds(tokens[1], st.sleepMs)) return failure(form);
    if (!parseComparison(tokens[n - 2], st.comparison)) {
      return failure("wait compares with one of = != < <= > >=, not '" + tokens[n - 2].raw + "'");
    }
    const Token& operand = tokens[n - 1];
    std::uint32_t bits = 0;
    if (!operand.quoted && operand.raw == "last") {
      st.operandIsLast = true;
    } else if (!operand.quoted && parseInteger(operand.raw, bits)) {
      st.operand = static_cast<std::int32_t>(bits);
    } else {
      return failure(form);
    }
    error = parseCall(tokens, 2, n - 2, st);
    if (!error.empty()) return failure(error);
    st.kind = Statement::Kind::wait;
    return result;
  }

  error = parseCall(tokens, 0, tokens.size(), st);
  if (!error.empty()) return failure(error);
  st.kind = Statement::Kind::call;
  return result;
}

std::string formatResult(std::string_view echo, std::string_view function, std::int32_t result) {
  return printable(echo) + " -> " + describeResult(function, result);
}

namespace {

// One call of the statement's export with its arguments.
std::int32_t callOnce(const Statement& st, AnyFunction function, ScriptHost& host) {
  // There is room for three arguments, so an export in the table must not take more.
  CallArg args[3];
  for (std::size_t i = 0; i < st.args.size(); ++i) {
    const ScriptArg& a = st.args[i];
    switch (a.kind) {
      case ScriptArg::Kind::integer:
        args[i].integer = a.integer;
        // The integer goes into both fields, so that either kind of parameter finds it. The handle
        // is zero-extended on a 64-bit system: -1 arrives there as 0xFFFFFFFF.
        args[i].handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(a.integer));
        break;
      // This points into the statement's own string, which has to stay in place until the call
      // returns.
      case ScriptArg::Kind::text: args[i].text = a.text.c_str(); break;
      case ScriptArg::Kind::window: args[i].handle = host.window(); break;
    }
  }
  return st.function->call(function, args);
}

}  // namespace

int runScript(std::istream& in, std::ostream& out, std::ostream& err, ScriptHost& host) {
  // Every line is parsed and its export found before the first call runs, so that a mistake
  // anywhere in the script stops it before it has done anything.
  struct Runnable {
    Statement statement;
    AnyFunction function = nullptr;
  };
  std::vector<Runnable> script;
  bool printsBefore = false;  // a call that prints comes before this line
  std::string line;
  for (long number = 1; std::getline(in, line); ++number) {
    ParseResult parsed = parseLine(line);
    const auto refuse = [&](const std::string& why) {
      err << "velmora-play: script line " << number << ": " << printable(why) << '\n';
    };
    if (!parsed.ok) {
      refuse(parsed.error);
      return 2;
    }
    Statement& st = parsed.statement;
    if (st.kind == Statement::Kind::skip) continue;
    // A wait calls an export too but prints nothing, so only Kind::call sets printsBefore. This
    // check is what guarantees that `last` holds a value when the second loop reads it.
    if (st.kind == Statement::Kind::wait && st.operandIsLast && !printsBefore) {
      refuse("`last` before any call");
      return 2;
    }
    printsBefore = printsBefore || st.kind == Statement::Kind::call;
    // st is moved from here on; the code below has to use runnable.statement.
    Runnable runnable{std::move(st)};
    if (runnable.statement.function != nullptr) {
      std::string error;
      runnable.function = host.resolve(*runnable.statement.function, error);
      if (runnable.function == nullptr) {
        refuse(error);
        return 1;
      }
    }
    script.push_back(std::move(runnable));
  }

  std::optional<std::int32_t> last;  // the answer of the last printed call
  for (const auto& [st, function] : script) {
    if (int status = host.interruption(); status != 0) return status;
    if (st.kind == Statement::Kind::sleep) {
      host.sleep(st.sleepMs);
      continue;
    }
    if (st.kind == Statement::Kind::wait) {
      // Calls until the answer holds or the time is spent; prints nothing either way.
      const std::int32_t operand = st.operandIsLast ? *last : st.operand;
      // The call comes first in the condition, so it is made at least once, even for `wait 0`.
      // With 25 ms and a step of 10 it is made at slept 0, 10, 20 and 30, then the wait gives up
      // after three sleeps. Only the requested sleeps are counted, not the time the calls take.
      for (std::uint32_t slept = 0; !holds(st.comparison, callOnce(st, function, host), operand) &&
                                    slept < st.sleepMs && host.interruption() == 0;
           slept += kWaitStepMs) {
        host.sleep(kWaitStepMs);
      }
      continue;
    }
    const std::int32_t result = callOnce(st, function, host);
    last = result;
    // The flush puts this result out before the next statement runs, which may be a long sleep.
    out << formatResult(st.echo, st.function->name, result) << '\n' << std::flush;
  }
  return host.interruption();
}

}  // namespace velmora::play
