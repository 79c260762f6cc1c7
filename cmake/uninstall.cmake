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
  # crc's own folders, deepest first, each removed once it is empty.
  set(crc_folders ${CMAKE_INSTALL_DOCDIR}/examples ${CMAKE_INSTALL_DOCDIR})
  if(CRC_INSTALL_LIBRARY)
    list(APPEND crc_folders ${CMAKE_INSTALL_INCLUDEDIR}/crc16 ${CMAKE_INSTALL_LIBDIR}/cmake/crc16)
  endif()
  # Every install records itself, a component's alone too.
  install(CODE "
    set(crc_install_record \"${crc_install_record}\")
    set(crc_build \"${CMAKE_BINARY_DIR}\")
    set(crc_folders \"${crc_folders}\")" ALL_COMPONENTS)
  install(CODE [[
    if(CMAKE_SCRIPT_MODE_FILE)
      # cmake --install (or make install): every file as it lies on disk, then crc's own
      # folders.
      set(crc_installed "")
      foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        string(APPEND crc_installed "$ENV{DESTDIR}${file}\n")
      endforeach()
      foreach(folder IN LISTS crc_folders)
        if(NOT IS_ABSOLUTE "${folder}")
          set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
        endif()
        string(APPEND crc_installed "$ENV{DESTDIR}${folder}/\n")
      endforeach()
      file(WRITE "${crc_install_record}" "${crc_installed}")
    else()
      # cpack: the manifest that CMake writes next (of the component cpack installs) keeps the
      # last real install's list.
      set(crc_install_manifest "${crc_build}/install_manifest.txt")
      if(CMAKE_INSTALL_COMPONENT)
        set(crc_install_manifest "${crc_build}/install_manifest_${CMAKE_INSTALL_COMPONENT}.txt")
      endif()
      set(CMAKE_INSTALL_MANIFEST_FILES "")
      if(EXISTS "${crc_install_manifest}")
        file(STRINGS "${crc_install_manifest}" CMAKE_INSTALL_MANIFEST_FILES)
      endif()
    endif()
  ]] ALL_COMPONENTS)
endfunction()
cmake_language(DEFER CALL crc_record_install)
