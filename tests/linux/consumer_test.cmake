# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DREADME=... (-DBUILD_DIR=... | -DPREFIX=...)
#       [-DEXTRA_FLAGS=...] -P consumer_test.cmake
# Installs the build into a fresh prefix (or takes a prefix that holds an installed Velmora),
# then builds the consumer there through the CMake package, through pkg-config in CMake, and
# with the README's pkg-config command line, and runs each with no LD_LIBRARY_PATH. Last, the
# installed velmora-play answers --version through the installed library.
if(NOT PREFIX)
  file(REMOVE_RECURSE ${WORK_DIR})
  set(PREFIX ${WORK_DIR}/prefix)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../support/run.cmake)

if(BUILD_DIR)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
endif()
file(GLOB_RECURSE _pc ${PREFIX}/velmora.pc)
if(NOT _pc)
  message(FATAL_ERROR "no velmora.pc installed under ${PREFIX}")
endif()
get_filename_component(_pcdir "${_pc}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${_pcdir})
set(ENV{SDL_AUDIODRIVER} dummy)
set(_bare ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH)
set(_build ${WORK_DIR}/build)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${_build} -G Ninja
    -DCMAKE_PREFIX_PATH=${PREFIX} "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build ${_build})
foreach(_host consumer_cmake consumer_pkgconfig)
  run(${_bare} ${_build}/${_host} ${_build}/tone.wav)
  message(STATUS "${_host}: ${output}")
endforeach()

# The README's line, with the consumer's source in place of my_game.c.
file(STRINGS ${README} _line REGEX "^cc my_game\\.c .*pkg-config.*--variable=libdir velmora")
list(LENGTH _line _count)
if(NOT _count EQUAL 1)
  message(FATAL_ERROR "${README} has ${_count} pkg-config lines for my_game.c, not one")
endif()
string(REPLACE "my_game.c" "${SOURCE_DIR}/main.c -o ${_build}/consumer_readme ${EXTRA_FLAGS}"
       _line "${_line}")
run(sh -c "${_line}")
run(${_bare} ${_build}/consumer_readme ${_build}/tone.wav)
message(STATUS "consumer_readme: ${output}")

run(${_bare} ${PREFIX}/bin/velmora-play --version)
if(NOT output MATCHES "^velmora-play [0-9.]+\nlibrary ${PREFIX}/[^\n]*libvelmora\\.so\\.1: VelmoraVersion 1018\n$")
  message(FATAL_ERROR "velmora-play --version answered:\n${output}")
endif()
