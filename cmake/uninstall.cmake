# The uninstall target: removes what the last `cmake --install` of this build tree put in place
# (under DESTDIR, when that was set), then crc's own documentation folders once they are empty.
# It never touches what `cpack` staged for a package.
#
# `cmake --install` runs the build tree's install script in script mode; cpack runs the same
# script inside itself, with its staging folder as DESTDIR. So at the end of the install rules,
# an install in script mode records what it installed in crc_install_manifest.txt, and cpack's
# staging install hands CMake's install_manifest.txt the list of the last real install, which
# would otherwise become the package's /usr paths.
#
# Included from CMakeLists.txt; run by the target itself as `cmake -P` with the record's path.

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT EXISTS "${crc_install_record}")
    message(FATAL_ERROR "uninstall: no cmake --install of this build tree is recorded "
      "(${crc_install_record}); nothing was removed")
  endif()
  file(STRINGS "${crc_install_record}" crc_installed)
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
  file(REMOVE "${crc_install_record}")
  return()
endif()

set(crc_install_record ${CMAKE_BINARY_DIR}/crc_install_manifest.txt)
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -Dcrc_install_record=${crc_install_record} -P ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Removing what cmake --install put in place"
  VERBATIM)

# Called at the end of the top folder's CMakeLists.txt, so that it follows every install rule.
function(crc_record_install)
  install(CODE "
    set(crc_install_record \"${crc_install_record}\")
    set(crc_install_manifest \"${CMAKE_BINARY_DIR}/install_manifest.txt\")
    set(crc_docdir \"${CMAKE_INSTALL_DOCDIR}\")")
  install(CODE [[
    if(CMAKE_SCRIPT_MODE_FILE)
      # cmake --install (or make install): every file as it lies on disk, then crc's own
      # documentation folders, deepest first.
      if(NOT IS_ABSOLUTE "${crc_docdir}")
        set(crc_docdir "${CMAKE_INSTALL_PREFIX}/${crc_docdir}")
      endif()
      set(crc_installed "")
      foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        string(APPEND crc_installed "$ENV{DESTDIR}${file}\n")
      endforeach()
      string(APPEND crc_installed
        "$ENV{DESTDIR}${crc_docdir}/examples/\n" "$ENV{DESTDIR}${crc_docdir}/\n")
      file(WRITE "${crc_install_record}" "${crc_installed}")
    elseif(EXISTS "${crc_install_manifest}")
      # cpack: the manifest that CMake writes next keeps the last real install's list.
      file(STRINGS "${crc_install_manifest}" CMAKE_INSTALL_MANIFEST_FILES)
    else()
      set(CMAKE_INSTALL_MANIFEST_FILES "")
    endif()
  ]])
endfunction()
cmake_language(DEFER CALL crc_record_install)
