# Links crc, and fails the link with the rule it breaks when crc needs anything but the C
# library: a symbol that no linked library defines (the C++ runtime's, since crc is linked
# without it), or a shared library other than the C library and the dynamic loader (libgcc_s
# for unwinding, say). The build runs it as crc's linker launcher.
# Usage: cmake -DREADELF=readelf -P link_c_library_alone.cmake -- LINK COMMAND... -o BINARY ...
set(rule "crc needs the C library alone: no exceptions, operator new or delete (std::string, \
std::vector and other containers that allocate), throwing calls (std::get, .at(), \
std::optional::value()), or function-local statics with run-time initializers; see \
'The C library alone' in docs/DEVELOPING.md")

set(link)
set(binary)
set(previous)
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE 1 ${last})
  set(argument "${CMAKE_ARGV${index}}")
  if(after_separator)
    if(previous STREQUAL "-o")
      set(binary "${argument}")
    endif()
    list(APPEND link "${argument}")
    set(previous "${argument}")
  elseif(argument STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()

execute_process(COMMAND ${link} RESULT_VARIABLE status OUTPUT_VARIABLE output
  ERROR_VARIABLE output ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE)
set(problems)
if(NOT status EQUAL 0)
  # GNU ld and gold say "undefined reference to `NAME'", lld "undefined symbol: NAME".
  string(REGEX MATCHALL "undefined (reference to `[^'\n]+'|symbol: [^\n]+)" undefined
    "${output}")
  foreach(found IN LISTS undefined)
    string(REGEX REPLACE "^undefined (reference to `|symbol: )" "" found "${found}")
    string(REGEX REPLACE "'$" "" found "${found}")
    list(APPEND problems "  ${found}: defined by no library crc links")
  endforeach()
  if(NOT problems)
    message(FATAL_ERROR "crc: the link failed")
  endif()
else()
  execute_process(COMMAND ${READELF} -W -d ${binary} OUTPUT_VARIABLE dynamic
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} could not read ${binary}")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\) +Shared library: \\[[^\n]+\\]" needed "${dynamic}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE ".*\\[(.+)\\]$" "\\1" library "${entry}")
    if(NOT library MATCHES "^(libc\\.so|ld-linux|ld64)")
      list(APPEND problems "  ${library}: a shared library other than the C library")
    endif()
  endforeach()
endif()
if(problems)
  list(REMOVE_DUPLICATES problems)
  list(JOIN problems "\n" problems)
  file(REMOVE ${binary})
  message(FATAL_ERROR "${binary} needs what the C library does not have:\n${problems}\n${rule}")
endif()
