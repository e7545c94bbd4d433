# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): rebuilds
# each one with dpkg-deb, whose container records fixed modes where cpack's
# records those that the umask gave its files, so that the packages do not
# depend on the umask. In the shared library's package it also replaces the
# postinst and postrm scripts that only run ldconfig by a trigger that makes
# dpkg run it, as Debian does. The rebuilt packages keep the times of the
# originals (SOURCE_DATE_EPOCH).

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/rebuild")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}"
    COMMAND_ERROR_IS_FATAL ANY)
  if(name MATCHES "^libstrpack[0-9]+_.*\\.deb$")
    file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
    file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
      execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}"
        "${tree}/DEBIAN" "${tree}/DEBIAN/triggers" COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
