# Run by cpack: the package depends on what the built crc really needs. The C++ runtime is linked
# in, so that is the C library alone (none for a static crc), at the newest symbol version the
# binary takes from it; a library the table below does not know stops the packaging.
execute_process(COMMAND ${crc_readelf} --wide --dynamic --dyn-syms ${crc_binary}
  OUTPUT_VARIABLE crc_elf RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "crc: cannot read ${crc_binary} with ${crc_readelf}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed_lines "${crc_elf}")
set(needed)
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${line}")
  list(APPEND needed ${library})
endforeach()
foreach(library IN LISTS needed)
  # On every Debian architecture crc is built for, the C library (libc.so.6) and its dynamic
  # loader (ld-linux*.so.N or ld64.so.N) come in the package libc6.
  if(NOT library MATCHES "^(libc\\.so\\.6|ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+|ld64\\.so\\.[0-9]+)$")
    message(FATAL_ERROR "crc: the binary needs ${library}, which the package cannot name")
  endif()
endforeach()
if(needed)
  string(REGEX MATCHALL "@GLIBC_[0-9]+(\\.[0-9]+)+" versions "${crc_elf}")
  set(newest 0)
  foreach(version IN LISTS versions)
    string(REPLACE "@GLIBC_" "" version "${version}")
    if(version VERSION_GREATER newest)
      set(newest ${version})
    endif()
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
endif()
