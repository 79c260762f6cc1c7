# What is installed beside crc: the changelog, the man page, the README, the guides and the
# copyright file.
include(${CMAKE_CURRENT_LIST_DIR}/debian_control.cmake)

# CHANGES.md is the one record of versions: its newest entry must be this version, and the
# Debian changelog is made from it. The maintainer signs the changelog and the package alike.
crc_debian_control("Source: crc" Maintainer crc_maintainer)
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGES.md crc_newest_change REGEX "^## " LIMIT_COUNT 1)
if(NOT crc_newest_change MATCHES "^## ${PROJECT_VERSION} - (.+)$")
  message(FATAL_ERROR "CHANGES.md does not begin with version ${PROJECT_VERSION}")
endif()
set(crc_release_date ${CMAKE_MATCH_1})

# The man page and the changelog are installed compressed, as Debian's policy has them; -n keeps
# the build time out of the archives, so that two builds give the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(crc_changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${crc_changelog}
  COMMAND bash -c "bash \"$0\" \"$1\" \"$2\" | \"$3\" -9n > \"$4\""
          ${PROJECT_SOURCE_DIR}/packaging/debian_changelog.sh
          ${PROJECT_SOURCE_DIR}/CHANGES.md ${crc_maintainer} ${GZIP_PROGRAM} ${crc_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGES.md ${PROJECT_SOURCE_DIR}/packaging/debian_changelog.sh
  VERBATIM)
add_custom_target(crc_docs ALL DEPENDS ${crc_changelog})
install(FILES ${crc_changelog} ${PROJECT_SOURCE_DIR}/debian/copyright
              ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The guides keep the README's folder layout, so that the links between them hold where installed.
install(FILES ${PROJECT_SOURCE_DIR}/docs/GUIDE.md ${PROJECT_SOURCE_DIR}/docs/LIBRARY.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# The man page names the folder of the installed README, which is known only at install time
# (cmake --install --prefix, or /usr in the package), so it is completed then, straight into the
# folder it is installed to: the build tree is the user's, and an install run with sudo must
# leave nothing of root's in it.
string(REGEX REPLACE "^[A-Za-z]+, [0-9]+ ([A-Za-z]+) ([0-9]+)$" "\\1 \\2" crc_man_date
       "${crc_release_date}")
install(CODE "
  set(crc_man_source \"${PROJECT_SOURCE_DIR}/man/crc.1.in\")
  set(crc_version \"${PROJECT_VERSION}\")
  set(crc_man_date \"${crc_man_date}\")
  set(crc_docdir \"${CMAKE_INSTALL_DOCDIR}\")
  set(crc_mandir \"${CMAKE_INSTALL_MANDIR}\")
  set(crc_gzip \"${GZIP_PROGRAM}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_man_page.cmake)
