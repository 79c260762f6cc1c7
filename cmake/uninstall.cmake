# The uninstall target: removes what `cmake --install` put under the prefix this tree is
# configured for, then crc's own documentation folders once they are empty. It never touches
# what cpack, a DESTDIR staging or a package installed.
#
# An install writes nothing into the build tree, which belongs to whoever built it while the
# install often runs as root: its record of what it installed goes into the documentation folder
# it installs (<docdir>/installed-files), and CMake's own install_manifest.txt, which it would
# write beside the build, is a link to /dev/null. A staged install (DESTDIR set, as cpack, Debian's
# and the embedded build systems' are) keeps no record: its files are packed, not uninstalled.
#
# Included from CMakeLists.txt; run by the target as `cmake -P`, and by hand for another prefix:
#   cmake -D prefix=DIR -P cmake/uninstall.cmake      after cmake --install build --prefix DIR

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT DEFINED docdir)
    set(docdir share/doc/crc)
  endif()
  if(NOT IS_ABSOLUTE "${docdir}")
    set(docdir "${prefix}/${docdir}")
  endif()
  set(record "${docdir}/installed-files")
  if(NOT EXISTS "${record}")
    message(FATAL_ERROR "uninstall: no cmake --install into ${prefix} is recorded "
      "(${record}); nothing was removed")
  endif()
  file(STRINGS "${record}" crc_installed)
  foreach(path IN LISTS crc_installed)
    if(path MATCHES "/$")
      # A folder of crc's own: removed only once nothing is left in it.
      file(GLOB left LIST_DIRECTORIES true "${path}*" "${path}.*")
      if(IS_DIRECTORY "${path}" AND NOT left)
        message(STATUS "Removing ${path}")
        file(REMOVE_RECURSE "${path}")
      endif()
    elseif(EXISTS "${path}" OR IS_SYMLINK "${path}")
      message(STATUS "Removing ${path}")
      file(REMOVE "${path}")
      if(EXISTS "${path}" OR IS_SYMLINK "${path}")
        message(FATAL_ERROR "uninstall: ${path} could not be removed (as root, or with sudo?)")
      endif()
    else()
      message(STATUS "Already gone: ${path}")
    endif()
  endforeach()
  return()
endif()

file(CREATE_LINK /dev/null ${CMAKE_BINARY_DIR}/install_manifest.txt SYMBOLIC)
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -Dprefix=${CMAKE_INSTALL_PREFIX} -Ddocdir=${CMAKE_INSTALL_DOCDIR}
          -P ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Removing what cmake --install put in ${CMAKE_INSTALL_PREFIX}"
  VERBATIM)

# Called at the end of the top folder's CMakeLists.txt, so that it follows every install rule.
function(crc_record_install)
  # crc's own folders, deepest first, each removed once it is empty.
  set(crc_folders ${CMAKE_INSTALL_DOCDIR}/examples ${CMAKE_INSTALL_DOCDIR}/docs
    ${CMAKE_INSTALL_DOCDIR})
  if(CRC_INSTALL_LIBRARY)
    list(APPEND crc_folders ${CMAKE_INSTALL_INCLUDEDIR}/crc16 ${CMAKE_INSTALL_LIBDIR}/cmake/crc16)
  endif()
  # Every install records itself, a component's alone too.
  install(CODE "
    set(crc_docdir \"${CMAKE_INSTALL_DOCDIR}\")
    set(crc_folders \"${crc_folders}\")" ALL_COMPONENTS)
  install(CODE [[
    if(CMAKE_SCRIPT_MODE_FILE AND "$ENV{DESTDIR}" STREQUAL "")
      # cmake --install (or make install): every file as it lies on disk and the record itself,
      # added to what an earlier install of another component recorded, then crc's own folders.
      if(NOT IS_ABSOLUTE "${crc_docdir}")
        set(crc_docdir "${CMAKE_INSTALL_PREFIX}/${crc_docdir}")
      endif()
      set(crc_record "${crc_docdir}/installed-files")
      set(crc_files ${CMAKE_INSTALL_MANIFEST_FILES} "${crc_record}")
      if(EXISTS "${crc_record}")
        file(STRINGS "${crc_record}" crc_recorded REGEX "[^/]$")
        list(PREPEND crc_files ${crc_recorded})
      endif()
      list(REMOVE_DUPLICATES crc_files)
      set(crc_installed "")
      foreach(file IN LISTS crc_files)
        string(APPEND crc_installed "${file}\n")
      endforeach()
      foreach(folder IN LISTS crc_folders)
        if(NOT IS_ABSOLUTE "${folder}")
          set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
        endif()
        string(APPEND crc_installed "${folder}/\n")
      endforeach()
      message(STATUS "Installing: ${crc_record}")
      file(WRITE "${crc_record}" "${crc_installed}")
    endif()
  ]] ALL_COMPONENTS)
endfunction()
cmake_language(DEFER CALL crc_record_install)
