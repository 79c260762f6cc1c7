# debian/control is the one place of the package's maintainer, section and description, for the
# source package and the packages cpack makes alike.

# Sets `out` to the value of `field` in the paragraph of debian/control that begins with
# `first` (such as "Source: crc" or "Package: crc"): continuation lines joined by newlines
# without their leading space, and " ." lines as the empty lines they stand for.
function(crc_debian_control first field out)
  file(STRINGS ${PROJECT_SOURCE_DIR}/debian/control lines)
  set(in_paragraph FALSE)
  set(in_field FALSE)
  set(value "")
  foreach(line IN LISTS lines)
    # file(STRINGS) drops the empty lines between paragraphs, so a paragraph ends where the next
    # one's first field begins.
    if(line MATCHES "^(Source|Package): ")
      set(in_paragraph FALSE)
    endif()
    if(line STREQUAL first)
      set(in_paragraph TRUE)
    endif()
    if(in_paragraph AND line MATCHES "^${field}: *(.*)$")
      set(value "${CMAKE_MATCH_1}")
      set(in_field TRUE)
    elseif(in_field AND in_paragraph AND line MATCHES "^ (.*)$")
      set(continued "${CMAKE_MATCH_1}")
      if(continued STREQUAL ".")
        set(continued "")
      endif()
      string(APPEND value "\n${continued}")
    else()
      set(in_field FALSE)
    endif()
  endforeach()
  if(value STREQUAL "")
    message(FATAL_ERROR "debian/control has no ${field} in the paragraph '${first}'")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
