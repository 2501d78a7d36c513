# What an install of libvelmora.so holds besides the library: its header, a CMake package
# (Velmora::velmora) and velmora.pc. Included where the library is defined.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
# Components: runtime (the library) and dev (everything else), the packages' split.
install(TARGETS velmora EXPORT VelmoraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/velmora.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev)
set(VELMORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora)
install(EXPORT VelmoraTargets NAMESPACE Velmora:: DESTINATION ${VELMORA_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VelmoraConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfig.cmake
  INSTALL_DESTINATION ${VELMORA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/VelmoraConfigVersion.cmake DESTINATION ${VELMORA_CMAKE_DIR}
  COMPONENT dev)
# The prefix is the one installed into, known only when installing (cmake --install --prefix,
# CPack's /usr): a system install then names /usr/include, which pkg-config leaves out.
set(VELMORA_PC_PREFIX "@VELMORA_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/velmora.pc.in ${CMAKE_CURRENT_BINARY_DIR}/velmora.pc.in
  @ONLY)
install(CODE "set(VELMORA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/velmora.pc.in ${CMAKE_CURRENT_BINARY_DIR}/velmora.pc @ONLY)"
  COMPONENT dev)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)
