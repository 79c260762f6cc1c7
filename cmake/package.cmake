# A Debian package of crc and its man page, for the architecture being built; its name, section
# and description are the source package's (debian/control). A target that Debian has no name
# for gets no package, and a warning, never a failed configure.
crc_debian_control("Package: crc" Description crc_description)
string(REGEX REPLACE "^([^\n]*)\n(.*)$" "\\1;\\2" crc_description "${crc_description}")
list(GET crc_description 0 CPACK_PACKAGE_DESCRIPTION_SUMMARY)
list(GET crc_description 1 CPACK_PACKAGE_DESCRIPTION)
crc_debian_control("Source: crc" Section CPACK_DEBIAN_PACKAGE_SECTION)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME crc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${crc_maintainer}")
# The staging install runs with the prefix the package installs to, so that what is completed at
# install time (the man page) names the paths the package has.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
# The tool's install component alone: the library's goes into a package of its own.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};crc;crc;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

# The architecture, in Debian's name, from the triplet the compiler builds for.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE crc_compiler_triplet OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# clang names a vendor as well (x86_64-pc-linux-gnu), which Debian's triplets leave out.
string(REGEX REPLACE "^([^-]+)-(pc|unknown)-" "\\1-" crc_compiler_triplet "${crc_compiler_triplet}")
include(${CMAKE_CURRENT_LIST_DIR}/debian_targets.cmake)
crc_debian_target(${crc_compiler_triplet} crc_package)
if(NOT crc_package_DEBIAN_ARCH)
  message(WARNING "crc: no Debian architecture known for the triplet '${crc_compiler_triplet}' "
    "(cmake/debian_targets.cmake): no package; -DCRC_PACKAGE=OFF leaves it out quietly")
  return()
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${crc_package_DEBIAN_ARCH})

# The dependencies are read off the built binary when cpack runs (package_depends.cmake).
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake CONTENT "\
set(crc_binary \"$<TARGET_FILE:crc>\")
set(crc_readelf \"${CMAKE_READELF}\")
include(\"${CMAKE_CURRENT_LIST_DIR}/package_depends.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
