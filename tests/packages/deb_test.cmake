# cmake -DBUILD_DIR=... -DWORK_DIR=... -DHOST_DIR=... -DREADME=... -DVERSION=... -P deb_test.cmake
# Makes the Debian packages from the build, checks their names, dependencies, contents and
# lintian's verdict, unpacks them into a scratch root, checks the licence, the docs and
# velmora.pc there, and runs the game host's test against it (host_test.cmake).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})

include(${CMAKE_CURRENT_LIST_DIR}/../support/run.cmake)

set(errors "")

run(cpack -G DEB -B ${WORK_DIR}/debs --config ${BUILD_DIR}/CPackConfig.cmake)
run(dpkg --print-architecture)
string(STRIP "${output}" arch)

# Each package: the files it must hold (regular expressions over its whole list, directories
# left out) and what its Depends must name.
set(libvelmora1_files
    "usr/lib/(.+/)?libvelmora\\.so\\.1" "usr/lib/(.+/)?libvelmora\\.so\\.${VERSION}")
set(libvelmora1_depends "libc6 " "libsdl2-2\\.0-0 " "libmpg123-0 " "libfluidsynth3 ")
set(libvelmora-dev_files
    "usr/include/velmora\\.h" "usr/lib/(.+/)?libvelmora\\.so"
    "usr/lib/(.+/)?pkgconfig/velmora\\.pc" "usr/lib/(.+/)?cmake/Velmora/VelmoraConfig\\.cmake"
    "usr/lib/(.+/)?cmake/Velmora/VelmoraConfigVersion\\.cmake"
    "usr/lib/(.+/)?cmake/Velmora/VelmoraTargets\\.cmake"
    "usr/lib/(.+/)?cmake/Velmora/VelmoraTargets-[a-z]+\\.cmake"
    "usr/share/doc/libvelmora-dev/README\\.md\\.gz" "usr/share/doc/libvelmora-dev/velmora\\.h")
set(libvelmora-dev_depends "^libvelmora1 \\(= ${VERSION}\\)$")
set(velmora-play_files "usr/bin/velmora-play" "usr/share/man/man1/velmora-play\\.1\\.gz"
    "usr/share/doc/velmora-play/README\\.md\\.gz")
set(velmora-play_depends "libvelmora1 \\(= ${VERSION}\\)" "libc6 " "libstdc\\+\\+6 ")

set(debs "")
foreach(package libvelmora1 libvelmora-dev velmora-play)
  set(deb ${WORK_DIR}/debs/${package}_${VERSION}_${arch}.deb)
  if(NOT EXISTS ${deb})
    list(APPEND errors "no ${package}_${VERSION}_${arch}.deb")
    continue()
  endif()
  list(APPEND debs ${deb})
  run(dpkg-deb --field ${deb} Package Version)
  if(NOT output STREQUAL "Package: ${package}\nVersion: ${VERSION}\n")
    list(APPEND errors "${package}: the control file says ${output}")
  endif()
  run(dpkg-deb --field ${deb} Depends)
  string(STRIP "${output}" depends)
  foreach(dependency IN LISTS ${package}_depends)
    if(NOT depends MATCHES "${dependency}")
      list(APPEND errors "${package}: Depends '${depends}' lacks ${dependency}")
    endif()
  endforeach()

  run(dpkg-deb --contents ${deb})
  string(REGEX MATCHALL "[^\n]+" lines "${output}")
  set(files "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[-l][^ ]+ .* \\./([^ ]+)( -> .*)?$")
      list(APPEND files "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(expected ${${package}_files} "usr/share/doc/${package}/copyright"
               "usr/share/doc/${package}/changelog\\.gz")
  list(LENGTH files count)
  list(LENGTH expected expected_count)
  if(NOT count EQUAL expected_count)
    list(JOIN files ", " held)
    list(APPEND errors "${package} holds ${held}")
  endif()
  foreach(pattern IN LISTS expected)
    set(found FALSE)
    foreach(file IN LISTS files)
      if(file MATCHES "^${pattern}$")
        set(found TRUE)
      endif()
    endforeach()
    if(NOT found)
      list(APPEND errors "${package} lacks ${pattern}")
    endif()
  endforeach()
endforeach()

run(dpkg-deb --info ${WORK_DIR}/debs/libvelmora1_${VERSION}_${arch}.deb shlibs)
if(NOT output STREQUAL "libvelmora 1 libvelmora1 (>= ${VERSION})\n")
  list(APPEND errors "libvelmora1's shlibs file says ${output}")
endif()

if(errors)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "the packages:\n  ${text}")
endif()

# Errors fail; warnings are printed.
execute_process(COMMAND lintian --fail-on error ${debs} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
message(STATUS "lintian:\n${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lintian finds errors (${rc}):\n${out}\n${err}")
endif()

set(root ${WORK_DIR}/root)
foreach(deb IN LISTS debs)
  run(dpkg-deb -x ${deb} ${root})
endforeach()

# The licence in every package; the header's reference beside the README.
foreach(package libvelmora1 libvelmora-dev velmora-play)
  file(READ ${root}/usr/share/doc/${package}/copyright copyright)
  if(NOT copyright MATCHES "\nCopyright: [0-9]+ the Velmora developers\nLicense: Zlib\n"
     OR NOT copyright MATCHES "Permission is granted to anyone to use this software")
    list(APPEND errors "${package}'s copyright does not give the zlib licence")
  endif()
endforeach()
file(READ ${root}/usr/share/doc/libvelmora-dev/velmora.h linked)
file(READ ${root}/usr/include/velmora.h header)
if(NOT linked STREQUAL header)
  list(APPEND errors "/usr/share/doc/libvelmora-dev/velmora.h is not the installed header")
endif()

# velmora.pc names the system's own directories, which pkg-config then leaves out.
file(GLOB_RECURSE pc ${root}/velmora.pc)
get_filename_component(pcdir "${pc}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
run(pkg-config --variable=includedir velmora)
string(STRIP "${output}" includedir)
run(pkg-config --cflags velmora)
string(STRIP "${output}" cflags)
if(NOT includedir STREQUAL "/usr/include" OR NOT cflags STREQUAL "")
  list(APPEND errors "velmora.pc: includedir '${includedir}', --cflags '${cflags}'")
endif()
if(errors)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "the installed packages:\n  ${text}")
endif()

file(GLOB soundfonts /usr/share/sounds/sf2/*.sf2)
list(GET soundfonts 0 soundfont)
run(${CMAKE_COMMAND} -DROOT=${root} -DSOURCE_DIR=${HOST_DIR} -DWORK_DIR=${WORK_DIR}/host
    -DREADME=${README} -DSOUNDFONT=${soundfont} -P ${CMAKE_CURRENT_LIST_DIR}/host_test.cmake)
message(STATUS "${output}")

# The packaged program finds the packaged library beside its bin/.
run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${root}/usr/bin/velmora-play --version)
if(NOT output MATCHES "^velmora-play [0-9.]+\nlibrary ${root}/usr/[^\n]*libvelmora\\.so\\.1: VelmoraVersion 1018\n$")
  message(FATAL_ERROR "the packaged velmora-play --version answered:\n${output}")
endif()
