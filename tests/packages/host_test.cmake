# cmake -DROOT=... -DSOURCE_DIR=... -DWORK_DIR=... -DREADME=... -DSOUNDFONT=... -P host_test.cmake
# Builds the game host against the packages unpacked into ROOT (a root of /usr, as installed,
# read through pkg-config's sysroot): through the CMake package, through pkg-config in CMake,
# and with the README's pkg-config command line; runs each with no LD_LIBRARY_PATH. Then runs
# it with VELMORA_SOUNDFONT naming a SoundFont outside the library's own places (MIDI loads),
# and naming a file that is no SoundFont (DMLoad refuses it: 2).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/../support/run.cmake)

file(GLOB_RECURSE pc ${ROOT}/velmora.pc)
get_filename_component(pcdir "${pc}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${ROOT})
set(ENV{SDL_AUDIODRIVER} dummy)
set(bare ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=VELMORA_SOUNDFONT
         --unset=SDL_SOUNDFONTS)
set(build ${WORK_DIR}/build)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G Ninja -DCMAKE_PREFIX_PATH=${ROOT}/usr)
run(${CMAKE_COMMAND} --build ${build})

file(STRINGS ${README} line REGEX "^cc my_game\\.c .*pkg-config.*--variable=libdir velmora")
list(LENGTH line count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${README} has ${count} pkg-config lines for my_game.c, not one")
endif()
string(REPLACE "my_game.c" "${SOURCE_DIR}/game.c -o ${build}/game_readme" line "${line}")
run(sh -c "${line}")

foreach(game game_cmake game_pkgconfig game_readme)
  run(${bare} ${build}/${game} ${WORK_DIR} 0)
  message(STATUS "${output}")
endforeach()

file(MAKE_DIRECTORY ${WORK_DIR}/fonts)
file(CREATE_LINK ${SOUNDFONT} ${WORK_DIR}/fonts/mine.sf2 SYMBOLIC)
run(${bare} VELMORA_SOUNDFONT=${WORK_DIR}/fonts/mine.sf2 ${build}/game_cmake ${WORK_DIR} 0)
message(STATUS "VELMORA_SOUNDFONT, a SoundFont: ${output}")
run(${bare} VELMORA_SOUNDFONT=${WORK_DIR}/click.wav ${build}/game_cmake ${WORK_DIR} 2)
message(STATUS "VELMORA_SOUNDFONT, no SoundFont: ${output}")
