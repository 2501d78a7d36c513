/*
 * Builds, at compile time, a table that lets a script call an export by name with arguments known
 * only at run time. Each entry takes its parameter kinds and a typed caller from the declaration
 * in velmora.h, so the table follows the header. A caller looks up an entry, fills one CallArg per
 * parameter in the field its kind asks for, and passes them with the loaded symbol to the entry's
 * call.
 */
#include "exports.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "exports/export_list.h"
#include "velmora.h"

namespace velmora::play {
namespace {

template <typename P>
constexpr ParamKind kindOf() {
  if constexpr (std::is_same_v<P, const char*>) {
    return ParamKind::fileName;
  } else if constexpr (std::is_same_v<P, void*>) {
    return ParamKind::handle;
  } else {
    // A parameter of another type stops the build here, before it could be passed wrongly.
    static_assert(std::is_integral_v<P> && sizeof(P) == 4, "an export argument of another kind");
    return ParamKind::integer;
  }
}

template <typename P>
P convert(const CallArg& arg) {
  if constexpr (std::is_same_v<P, const char*>) {
    return arg.text;
  } else if constexpr (std::is_same_v<P, void*>) {
    return arg.handle;
  } else {
    return static_cast<P>(arg.integer);
  }
}

template <typename F>
struct Signature;

template <typename R, typename... A>
struct Signature<R(VELMORA_CALL*)(A...)> {
  static_assert(std::is_same_v<R, std::int32_t>);
  static constexpr int arity = sizeof...(A);

  // Slots past the arity stay at ParamKind::integer, so read no further than arity. A fourth
  // parameter would index past the array, which fails to compile in the constexpr table.
  static constexpr std::array<ParamKind, 3> params() {
    std::array<ParamKind, 3> kinds{};
    [[maybe_unused]] int i = 0;
    ((kinds[static_cast<std::size_t>(i++)] = kindOf<A>()), ...);
    return kinds;
  }

  // args must hold at least arity elements; with no parameters it is not read and may be null.
  static std::int32_t call(AnyFunction function, const CallArg* args) {
    auto typed = reinterpret_cast<R(VELMORA_CALL*)(A...)>(function);
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return typed(convert<A>(args[I])...);
    }
    (std::index_sequence_for<A...>{});
  }
};

// The names are used only inside decltype, so the table needs no link to the library.
#define VELMORA_PLAY_ENTRY(name, bytes)                         \
  ExportInfo{#name, bytes, Signature<decltype(&::name)>::arity, \
             Signature<decltype(&::name)>::params(), &Signature<decltype(&::name)>::call},
constexpr ExportInfo kExports[] = {VELMORA_EXPORT_LIST(VELMORA_PLAY_ENTRY)};
#undef VELMORA_PLAY_ENTRY

static_assert(std::size(kExports) == 31);
static_assert(std::ranges::all_of(kExports,
                                  [](const ExportInfo& e) {
                                    // Counts four bytes for each argument, pointers included, as
                                    // 32-bit stdcall does, even in a 64-bit build.
                                    return e.argumentBytes == 4 * e.arity;
                                  }),
              "the export list's byte counts disagree with velmora.h");

}  // namespace

std::span<const ExportInfo> exportTable() { return kExports; }

// The match is exact, including case. The result points into the static table and stays valid; it
// is null for an unknown name.
const ExportInfo* findExport(std::string_view name) {
  auto found = std::ranges::find(kExports, name, &ExportInfo::name);
  return found == std::end(kExports) ? nullptr : &*found;
}

std::string decoratedName(const ExportInfo& info) {
  std::string name = "_";
  name.append(info.name).append("@").append(std::to_string(info.argumentBytes));
  return name;
}

}  // namespace velmora::play
