// The library's 31 exports as velmora-play sees them: name, argument bytes, the kind of each
// argument, and a caller that passes script arguments through the export's own signature.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::play {

// The one generic function pointer type: every symbol is stored as this and cast back to
// its declared type only when called.
using AnyFunction = void (*)();

enum class ParamKind {
  integer,   // int32_t or uint32_t: any 32-bit value
  fileName,  // const char*: a quoted string
  handle,    // void*: the word `window`, or an integer
};

struct CallArg {
  std::uint32_t integer = 0;
  const char* text = nullptr;
  void* handle = nullptr;
};

struct ExportInfo {
  std::string_view name;
  int argumentBytes;
  int arity;
  std::array<ParamKind, 3> params;
  std::int32_t (*call)(AnyFunction function, const CallArg* args);
};

std::span<const ExportInfo> exportTable();
const ExportInfo* findExport(std::string_view name);
// "_Name@N": the stdcall name a 32-bit Windows DLL exports.
std::string decoratedName(const ExportInfo& info);

}  // namespace velmora::play
