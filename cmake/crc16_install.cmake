# The crc16 library as other programs build against it once installed, all of it in the install
# component crc16 (the tool's own install, component crc, leaves it out):
#   include/crc16/crc16.h and version.h, and the static library libcrc16.a;
#   <libdir>/cmake/crc16/: find_package(crc16) gives the imported target crc16::crc16, with the
#     include folder and C++20 as its compile feature; a version file accepts any request of the
#     same major version up to this one;
#   <libdir>/pkgconfig/crc16.pc for pkg-config.
include(CMakePackageConfigHelpers)
set(crc16_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/crc16)

install(TARGETS crc16 EXPORT crc16
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT crc16
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/crc16/crc16.h
              ${PROJECT_BINARY_DIR}/include/crc16/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/crc16 COMPONENT crc16)
# The library needs nothing but the standard library, so its exported target is all that its
# package configuration file has to hold.
install(EXPORT crc16 NAMESPACE crc16:: FILE crc16Config.cmake
  DESTINATION ${crc16_config_dir} COMPONENT crc16)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/crc16ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/crc16ConfigVersion.cmake
  DESTINATION ${crc16_config_dir} COMPONENT crc16)

# crc16.pc names the folders it is installed under, which are known only at install time
# (cmake --install --prefix, or /usr in a package), so it is completed then: CMake fills in all
# but the prefix now, the install step the prefix.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(crc16_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(crc16_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(crc16_pc_prefix "@CMAKE_INSTALL_PREFIX@")
set(crc16_pc_destination "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(NOT IS_ABSOLUTE "${crc16_pc_destination}")
  set(crc16_pc_destination "\${CMAKE_INSTALL_PREFIX}/${crc16_pc_destination}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/crc16.pc.in ${PROJECT_BINARY_DIR}/crc16.pc.in @ONLY)
# Written straight into the folder it is installed to: an install run with sudo leaves nothing of
# root's in the build tree.
install(CODE "
  file(READ \"${PROJECT_BINARY_DIR}/crc16.pc.in\" crc16_pc)
  string(CONFIGURE \"\${crc16_pc}\" crc16_pc @ONLY)
  set(crc16_pc_file \"${crc16_pc_destination}/crc16.pc\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${crc16_pc_file}\")
  file(WRITE \"\$ENV{DESTDIR}\${crc16_pc_file}\" \"\${crc16_pc}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${crc16_pc_file}\")"
  COMPONENT crc16)
