# Interface targets that carry the build's flags; a target links the ones it needs:
#   velmora_warnings    the warning set (and -Werror / /WX with VELMORA_WERROR)
#   velmora_sanitizers  ASan+UBSan (VELMORA_SANITIZE), TSan (VELMORA_TSAN) or the fuzzer's
#                       coverage with ASan+UBSan (VELMORA_FUZZ); empty otherwise
#   velmora_includes    the include root: include/ for velmora.h and src/ for "platform/...",
#                       "wave/..." and the other paths the sources name from the root
#   velmora_defaults    the first two together: what every target of ours links

add_library(velmora_warnings INTERFACE)
if(MSVC)
  target_compile_options(velmora_warnings INTERFACE /W4 /permissive- $<$<BOOL:${VELMORA_WERROR}>:/WX>)
else()
  target_compile_options(velmora_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                         -Wno-sign-conversion $<$<BOOL:${VELMORA_WERROR}>:-Werror>)
endif()

add_library(velmora_sanitizers INTERFACE)
if(VELMORA_SANITIZE)
  target_compile_options(velmora_sanitizers INTERFACE -fsanitize=address,undefined
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(velmora_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(VELMORA_TSAN)
  target_compile_options(velmora_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(velmora_sanitizers INTERFACE -fsanitize=thread)
elseif(VELMORA_FUZZ)
  # The core and the backend carry libFuzzer's coverage and the sanitizers; each fuzz target
  # links libFuzzer itself.
  target_compile_options(velmora_sanitizers INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(velmora_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

add_library(velmora_defaults INTERFACE)
target_link_libraries(velmora_defaults INTERFACE velmora_warnings velmora_sanitizers)

add_library(velmora_includes INTERFACE)
target_include_directories(velmora_includes INTERFACE ${PROJECT_SOURCE_DIR}/include
                                                      ${PROJECT_SOURCE_DIR}/src)
