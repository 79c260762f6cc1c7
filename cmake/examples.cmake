# The board scripts that the README shows, installed executable beside it:
# <docdir>/examples/protect-image and check-image, /usr/share/doc/crc/examples/ in the package.
install(PROGRAMS
  ${PROJECT_SOURCE_DIR}/examples/protect-image
  ${PROJECT_SOURCE_DIR}/examples/check-image
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
