# What `cmake --install` puts where beyond the library itself, and the packages CPack makes from
# it: on Linux `cpack -G DEB` (libvelmora1, libvelmora-dev, velmora-play), on Windows
# `cpack -G ZIP` (one zip for hosts: DLL, import library, module-definition file, header,
# velmora-play.exe and a README).
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/VelmoraExports.cmake)

set(VELMORA_PACKAGE_CONTACT "Velmora developers <velmora@users.noreply.invalid>"
    CACHE STRING "Maintainer of the Debian packages: name and address")

if(TARGET velmora-play)
  install(TARGETS velmora-play RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT play)
endif()

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora developers")
set(CPACK_PACKAGE_CONTACT "${VELMORA_PACKAGE_CONTACT}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # The zip: bin/ (the DLL and velmora-play.exe side by side, as velmora-play looks for it),
  # lib/ (import library and module-definition file), include/, README.txt.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(VELMORA_ZIP_ARCH win64)
    set(VELMORA_ZIP_BITS 64)
    set(VELMORA_ZIP_MACHINE x64)
    set(VELMORA_ZIP_TRIPLE x86_64-w64-mingw32)
    set(VELMORA_ZIP_LOOKUP_NAME DSLoad)
    set(VELMORA_ZIP_MUSIC
        "Sound works on every 64-bit Windows. Music does not on real 64-bit Windows, which has no
DirectMusic performance for 64-bit processes (Microsoft ships it for 32-bit ones only): there
DMInit answers 1 (VELMORA_DMINIT_FAILED) and DMLoad and DMPlay then say there is no music.
Under Wine, whose 64-bit DirectMusic exists, it plays. For music on Windows, use the 32-bit
DLL in a 32-bit process.")
    set(def_style PLAIN)
  else()
    set(VELMORA_ZIP_ARCH win32)
    set(VELMORA_ZIP_BITS 32)
    set(VELMORA_ZIP_MACHINE x86)
    set(VELMORA_ZIP_TRIPLE i686-w64-mingw32)
    set(VELMORA_ZIP_LOOKUP_NAME _DSLoad@8)
    set(VELMORA_ZIP_MUSIC
        "Sound and music both work: DirectMusic's performance is there for 32-bit processes.")
    set(def_style MSVC)
  endif()
  # For MSVC hosts: `lib /def:Velmora.def` makes Velmora.lib, whose symbols are the ones MSVC
  # gives the header's declarations and whose imports are the DLL's own export names.
  set(host_def ${PROJECT_BINARY_DIR}/packaging/Velmora.def)
  velmora_write_def(${host_def} ${def_style})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt.in
                 ${PROJECT_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt @ONLY
                 NEWLINE_STYLE CRLF)

  install(TARGETS velmora RUNTIME DESTINATION bin COMPONENT runtime
                          ARCHIVE DESTINATION lib COMPONENT dev)
  install(FILES ${host_def} DESTINATION lib COMPONENT dev)
  install(FILES ${PROJECT_SOURCE_DIR}/include/velmora.h DESTINATION include COMPONENT dev)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/README.txt ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt
          DESTINATION . COMPONENT dev)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Velmora-${PROJECT_VERSION}-${VELMORA_ZIP_ARCH})
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  include(CPack)
  return()
endif()

if(NOT TARGET velmora OR NOT TARGET velmora-play)
  return()
endif()

# The man page, made from `velmora-play --help` when the program is built.
find_program(VELMORA_GZIP gzip REQUIRED)
set(man_page ${PROJECT_BINARY_DIR}/packaging/velmora-play.1)
add_custom_command(OUTPUT ${man_page}.gz
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:velmora-play> -DVERSION=${PROJECT_VERSION}
          -DOUT=${man_page} -P ${PROJECT_SOURCE_DIR}/packaging/man_page.cmake
  COMMAND ${VELMORA_GZIP} -9nf ${man_page}
  DEPENDS velmora-play ${PROJECT_SOURCE_DIR}/packaging/man_page.cmake
  COMMENT "Writing the velmora-play man page")
add_custom_target(velmora-play-man ALL DEPENDS ${man_page}.gz)
install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT play)

# Each package's copyright (the licence) and changelog, in the packages only (not in
# `cmake --install`); the README beside them for the development files and the program, and
# for the former the header, whose comments are the functions' reference.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(doc_dir ${PROJECT_BINARY_DIR}/packaging/doc)
file(WRITE ${doc_dir}/changelog
     "velmora (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Velmora ${PROJECT_VERSION}.\n\n"
     " -- ${VELMORA_PACKAGE_CONTACT}  ${changelog_date}\n")
execute_process(COMMAND ${VELMORA_GZIP} -9nf ${doc_dir}/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright ${doc_dir}/copyright COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/README.md ${doc_dir}/README.md COPYONLY)
execute_process(COMMAND ${VELMORA_GZIP} -9nf ${doc_dir}/README.md)
foreach(component_package runtime:libvelmora1 dev:libvelmora-dev play:velmora-play)
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  set(readme "")
  if(NOT package STREQUAL "libvelmora1")
    set(readme ${doc_dir}/README.md.gz)
  endif()
  install(CODE "if(VELMORA_DEBIAN_DOCS)
  file(INSTALL ${doc_dir}/copyright ${doc_dir}/changelog.gz ${readme}
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/doc/${package}\")
endif()" COMPONENT ${component})
endforeach()
install(CODE "if(VELMORA_DEBIAN_DOCS)
  file(CREATE_LINK ../../../${CMAKE_INSTALL_INCLUDEDIR}/velmora.h
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/doc/libvelmora-dev/velmora.h\" SYMBOLIC)
endif()" COMPONENT dev)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_CUSTOM_INSTALL_VARIABLES VELMORA_DEBIAN_DOCS=ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev play)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvelmora1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The linker cache is updated through dpkg's trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
# MIDI music needs a General MIDI SoundFont in /usr/share/sounds/sf2.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "timgm6mb-soundfont | sf2-soundfont-gm")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "sound effects and background music for games - shared library
Velmora is a small sound library driven through 31 flat C functions: sound
effects in numbered slots, and one piece of background music (PCM or MPEG
Layer-3 waves, MIDI through FluidSynth), mixed and played through SDL2.
.
This package contains the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvelmora-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "sound effects and background music for games - development files
Velmora is a small sound library driven through 31 flat C functions: sound
effects in numbered slots, and one piece of background music.
.
This package contains the header, the CMake package (Velmora::velmora) and
the pkg-config file (velmora).")

set(CPACK_DEBIAN_PLAY_PACKAGE_NAME velmora-play)
set(CPACK_DEBIAN_PLAY_PACKAGE_SECTION sound)
# velmora-play loads the library at run time, so no shared-library dependency names it.
set(CPACK_COMPONENT_PLAY_DEPENDS runtime)
set(CPACK_COMPONENT_PLAY_DESCRIPTION
    "host program for the Velmora sound library
velmora-play loads the Velmora library and calls its exports: it plays wave
files and music with a live position line, runs scripts of export calls and
prints each result, and plays a demo of built-in sounds.")

include(CPack)

# The packages preset's tests: the packages built from this build and checked, and hosts that
# quit without releasing the library, on the build users get.
option(VELMORA_PACKAGE_TESTS "Test the Debian packages (needs dpkg-dev, file and lintian)" OFF)
if(VELMORA_PACKAGE_TESTS)
  enable_testing()
  add_test(NAME packages.deb
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DWORK_DIR=${PROJECT_BINARY_DIR}/tests/packages
            -DHOST_DIR=${PROJECT_SOURCE_DIR}/tests/packages/host
            -DREADME=${PROJECT_SOURCE_DIR}/README.md -DVERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/tests/packages/deb_test.cmake)
  set_tests_properties(packages.deb PROPERTIES LABELS packages TIMEOUT 300)
  include(${PROJECT_SOURCE_DIR}/tests/linux/quit_tests.cmake)
endif()
