# Run at install time, after the settings that cmake/docs.cmake hands over: completes the man page
# with the version, its date and the folder the README is installed in, under the prefix being
# installed to, and writes it compressed, without a time stamp, where it is installed (under
# DESTDIR when one is set); nothing is written anywhere else.
foreach(dir docdir mandir)
  if(IS_ABSOLUTE "${crc_${dir}}")
    set(${dir} "${crc_${dir}}")
  else()
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${crc_${dir}}")
  endif()
endforeach()
file(READ "${crc_man_source}" page)
string(REPLACE "@VERSION@" "${crc_version}" page "${page}")
string(REPLACE "@DATE@" "${crc_man_date}" page "${page}")
string(REPLACE "@DOCDIR@" "${docdir}" page "${page}")
set(page_file "$ENV{DESTDIR}${mandir}/man1/crc.1")
message(STATUS "Installing: ${page_file}.gz")
file(WRITE "${page_file}" "${page}")
execute_process(COMMAND "${crc_gzip}" -9nf "${page_file}" COMMAND_ERROR_IS_FATAL ANY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${mandir}/man1/crc.1.gz")
