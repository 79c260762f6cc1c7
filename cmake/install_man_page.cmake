# Run at install time, after the settings that cmake/docs.cmake hands over: completes the man page
# with the version, its date and the folder the README is installed in, under the prefix being
# installed to, then compresses it without a time stamp and installs it.
if(IS_ABSOLUTE "${crc_docdir}")
  set(docdir "${crc_docdir}")
else()
  set(docdir "${CMAKE_INSTALL_PREFIX}/${crc_docdir}")
endif()
file(READ "${crc_man_source}" page)
string(REPLACE "@VERSION@" "${crc_version}" page "${page}")
string(REPLACE "@DATE@" "${crc_man_date}" page "${page}")
string(REPLACE "@DOCDIR@" "${docdir}" page "${page}")
file(MAKE_DIRECTORY "${crc_man_work}")
file(WRITE "${crc_man_work}/crc.1" "${page}")
execute_process(COMMAND "${crc_gzip}" -9nf "${crc_man_work}/crc.1" COMMAND_ERROR_IS_FATAL ANY)
file(INSTALL "${crc_man_work}/crc.1.gz" DESTINATION "${CMAKE_INSTALL_PREFIX}/${crc_mandir}/man1")
