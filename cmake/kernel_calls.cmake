# Which of the kernel's interfaces that crc uses the C library declares, found by compiling
# against its headers, never by its name or version: musl before 1.2.5 has no statx(), 1.2.5 no
# mount ID in its struct statx, and uClibc-ng has statx() only from 1.0.57 and F_OFD_SETLK in no
# release. What is missing, src/tool/kernel_calls.h takes from the kernel: its system call and the
# toolchain's kernel headers (linux-libc-dev, or a cross toolchain's own). The answers go into
# kernel_calls_config.h beside the tool's objects. Each check can be made to answer "missing", so
# that the kernel's side of it is built and tested where the C library has everything:
# -DCRC_FORCE_MISSING_STATX=ON (statx() and the AT_STATX_ flags), CRC_FORCE_MISSING_STATX_MNT_ID,
# CRC_FORCE_MISSING_F_OFD_SETLK.
include(CheckCXXSourceCompiles)
include(CheckCXXSymbolExists)

option(CRC_FORCE_MISSING_STATX "Build as if the C library had no statx()" OFF)
option(CRC_FORCE_MISSING_STATX_MNT_ID "Build as if the C library's statx had no mount ID" OFF)
option(CRC_FORCE_MISSING_F_OFD_SETLK "Build as if the C library had no F_OFD_SETLK" OFF)

# crc_c_library_has(VARIABLE FORCED SOURCE): VARIABLE is 1 where SOURCE, a program, compiles and
# links against the C library's headers, and FORCED is off; 0 otherwise.
function(crc_c_library_has variable forced source)
  if(forced)
    set(${variable} 0 PARENT_SCOPE)
    return()
  endif()
  check_cxx_source_compiles("${source}" crc_c_library_${variable})
  if(crc_c_library_${variable})
    set(${variable} 1 PARENT_SCOPE)
  else()
    set(${variable} 0 PARENT_SCOPE)
  endif()
endfunction()

# crc_kernel_constant(NAME HEADER): sets crc_kernel_NAME to the value the kernel's header HEADER
# gives the macro NAME, read from an object compiled for the target (nothing of it runs), as
# CMake's own CheckTypeSize reads a size; a fatal error where the header has no such macro.
function(crc_kernel_constant name header)
  if(DEFINED CACHE{crc_kernel_${name}})
    return()
  endif()
  set(binary ${CMAKE_BINARY_DIR}${CMAKE_FILES_DIRECTORY}/crc_kernel_${name}.bin)
  try_compile(compiled SOURCE_FROM_CONTENT crc_kernel_${name}.cpp "#include <${header}>
#define CRC_TEXT(x) #x
#define CRC_VALUE(x) CRC_TEXT(x)
const char crc_value[] = \"crc_kernel_value=[\" CRC_VALUE(${name}) \"]\";
int main(int argc, char**) { return crc_value[argc]; }
" COPY_FILE ${binary} OUTPUT_VARIABLE output)
  if(compiled)
    file(STRINGS ${binary} found REGEX "crc_kernel_value=\\[[^]]*\\]")
  endif()
  if(NOT found MATCHES "crc_kernel_value=\\[([0-9xXa-fA-FuU]+)\\]")
    message(FATAL_ERROR "crc: neither the C library nor the kernel's <${header}> defines "
      "${name}; the toolchain's kernel headers are older than the kernels crc runs on")
  endif()
  set(crc_kernel_${name} ${CMAKE_MATCH_1} CACHE INTERNAL "${name} from <${header}>")
endfunction()

crc_c_library_has(CRC_HAVE_STATX "${CRC_FORCE_MISSING_STATX}" [[
#include <fcntl.h>
#include <sys/stat.h>
int main()
{
    struct statx found {};
    return statx(AT_FDCWD, ".", AT_STATX_FORCE_SYNC & AT_STATX_SYNC_TYPE, STATX_BASIC_STATS,
                 &found) + static_cast<int>(found.stx_ino + found.stx_mtime.tv_nsec);
}
]])
crc_c_library_has(CRC_HAVE_STATX_MNT_ID "${CRC_FORCE_MISSING_STATX_MNT_ID}" [[
#include <fcntl.h>
#include <sys/stat.h>
int main()
{
    struct statx found {};
    return static_cast<int>(found.stx_mnt_id + STATX_MNT_ID);
}
]])
if(CRC_FORCE_MISSING_F_OFD_SETLK)
  set(CRC_HAVE_F_OFD_SETLK 0)
else()
  check_cxx_symbol_exists(F_OFD_SETLK fcntl.h crc_c_library_F_OFD_SETLK)
  set(CRC_HAVE_F_OFD_SETLK 0)
  if(crc_c_library_F_OFD_SETLK)
    set(CRC_HAVE_F_OFD_SETLK 1)
  endif()
endif()
# The constants of <linux/fcntl.h> where the C library lacks them: that header cannot be included
# beside the C library's <fcntl.h>, whose struct flock it defines again.
set(crc_kernel_constants_wanted)
if(NOT CRC_HAVE_STATX)
  list(APPEND crc_kernel_constants_wanted AT_STATX_SYNC_TYPE AT_STATX_FORCE_SYNC)
endif()
if(NOT CRC_HAVE_F_OFD_SETLK)
  list(APPEND crc_kernel_constants_wanted F_OFD_SETLK)
endif()
set(CRC_KERNEL_CONSTANTS "")
foreach(name IN LISTS crc_kernel_constants_wanted)
  crc_kernel_constant(${name} linux/fcntl.h)
  string(APPEND CRC_KERNEL_CONSTANTS "#undef ${name}\n#define ${name} ${crc_kernel_${name}}\n")
endforeach()
message(STATUS "crc: from the C library: statx ${CRC_HAVE_STATX}, its mount ID "
  "${CRC_HAVE_STATX_MNT_ID}, F_OFD_SETLK ${CRC_HAVE_F_OFD_SETLK} (0: the kernel's own)")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kernel_calls_config.h.in
  ${PROJECT_BINARY_DIR}/src/tool/kernel_calls_config.h @ONLY)
target_include_directories(crc_tool PRIVATE ${PROJECT_BINARY_DIR}/src/tool)
