# What `cmake --install` puts in place for hosts: the headers (the library's and
# the Win32 stand-in's), the module and the platform library, a CMake package
# with the imported targets cuemark::module and cuemark::platform, and a
# pkg-config file. Both the package and the pkg-config file are relocatable.
include(CMakePackageConfigHelpers)

set(CUEMARK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/cuemark)
set(CUEMARK_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS cuemark cuemark_win32 EXPORT cuemarkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/cuemark DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY platform/win32/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cuemark/platform)

install(EXPORT cuemarkTargets NAMESPACE cuemark:: DESTINATION ${CUEMARK_CMAKE_DIR})
# The module's file by its SONAME, which the package names for hosts to load.
set(CUEMARK_MODULE_INSTALL_PATH ${CMAKE_INSTALL_LIBDIR}/libcuemark.so.${PROJECT_VERSION_MAJOR})
configure_package_config_file(cmake/cuemarkConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/cuemarkConfig.cmake INSTALL_DESTINATION ${CUEMARK_CMAKE_DIR}
  PATH_VARS CUEMARK_MODULE_INSTALL_PATH)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/cuemarkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/cuemarkConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/cuemarkConfigVersion.cmake DESTINATION ${CUEMARK_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place.
file(RELATIVE_PATH CUEMARK_PC_TO_PREFIX /${CUEMARK_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" CUEMARK_PC_TO_PREFIX "${CUEMARK_PC_TO_PREFIX}")
configure_file(cmake/cuemark.pc.in ${CMAKE_CURRENT_BINARY_DIR}/cuemark.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/cuemark.pc DESTINATION ${CUEMARK_PKGCONFIG_DIR})
