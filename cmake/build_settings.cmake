# How the project's own targets are compiled and linked: each setting is an INTERFACE library
# that a target links, so nothing reaches code that is not the project's (GoogleTest built from
# source among it). The sanitizers are the one exception, below.

# Warnings. A switch over the project's own enumerations that misses a value must not build: it
# would quietly send that value down some default path. CI's presets make every other warning
# an error as well.
add_library(crc_warnings INTERFACE)
target_compile_options(crc_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Werror=switch)

# Debian's usual hardening, which its package checker looks for: checked string and memory
# calls where sizes are known, and relocations made read-only before main runs. Fortification
# needs the optimizer, so unoptimized builds go without it. Flags that already name
# _FORTIFY_SOURCE keep their choice: a distribution's -D_FORTIFY_SOURCE=1, or -U_FORTIFY_SOURCE
# to turn it off; a second definition would override it and warn in every file.
add_library(crc_hardening INTERFACE)
set(crc_fortified_configs)
foreach(config Release RelWithDebInfo)
  string(TOUPPER ${config} config_upper)
  if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config_upper}}" MATCHES "_FORTIFY_SOURCE")
    list(APPEND crc_fortified_configs ${config})
  endif()
endforeach()
if(crc_fortified_configs)
  string(REPLACE ";" "," crc_fortified_configs "${crc_fortified_configs}")
  target_compile_definitions(crc_hardening INTERFACE
    $<$<CONFIG:${crc_fortified_configs}>:_FORTIFY_SOURCE=2>)
endif()
target_link_options(crc_hardening INTERFACE LINKER:-z,relro,-z,now)

# Sizes and times are 64-bit on every target, 32-bit ones too, as in Debian's own builds: a
# 32-bit off_t would refuse every file of 2 GiB and more.
add_library(crc_large_files INTERFACE)
target_compile_definitions(crc_large_files INTERFACE _FILE_OFFSET_BITS=64 _TIME_BITS=64)

# The sanitizers apply to every object of the build, GoogleTest's too where it is built here:
# AddressSanitizer's checks of containers need both sides of a call instrumented alike. The
# tests learn of it from test_config.h.
if(CRC_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The tool and the checksum library need the C library alone, as the C tools beside crc do:
# no exceptions (nothing in them throws or catches), no run-time type information. The tool
# links no C++ runtime at all (see crc_links_c_library_alone below); the library's users may
# have none either.
add_library(crc_no_cxx_runtime INTERFACE)
target_compile_options(crc_no_cxx_runtime INTERFACE -fno-exceptions -fno-rtti)

# Links the executable `target` with the C compiler's driver, which adds the C library and
# libgcc but not the C++ runtime, so that a use of the runtime (operator new, a throw helper, the
# guard of a function-local static) is an undefined symbol; the link then fails with the rule it
# breaks (cmake/link_c_library_alone.cmake). Sanitized builds keep the C++ driver: their
# runtimes need the C++ one. So does a build without C enabled.
function(crc_links_c_library_alone target)
  if(NOT CMAKE_C_COMPILER_LOADED OR CRC_SANITIZE OR "${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize")
    return()
  endif()
  # CMake adds the C++ runtime to a link of C++ objects that another language's driver makes;
  # for this project's one such link, it is what is not wanted.
  set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "" PARENT_SCOPE)
  set(readelf ${CMAKE_READELF})
  if(NOT readelf)
    set(readelf readelf)
  endif()
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C
    C_LINKER_LAUNCHER "${CMAKE_COMMAND};-DREADELF=${readelf};-P;${CMAKE_CURRENT_FUNCTION_LIST_DIR}/link_c_library_alone.cmake;--")
endfunction()
