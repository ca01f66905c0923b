# SPDX-License-Identifier: MIT
# Run by CPack on the staged installation before it makes the Debian package: takes out of the
# programs the sections a stripped Debian program does not keep (the compilers' .comment and
# the .note section), and adds the files only the package holds, the Debian changelog and the
# lintian overrides.

if(CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  find_program(RELAYMATE_SHLIBDEPS dpkg-shlibdeps)
  if(NOT RELAYMATE_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps (Debian package dpkg-dev) is needed to work out the "
                        "libraries the package depends on: apt-get install dpkg-dev")
  endif()
endif()

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
foreach(program ${CPACK_RELAYMATE_PROGRAMS})
  execute_process(COMMAND ${CPACK_RELAYMATE_OBJCOPY} --remove-section=.comment
                          --remove-section=.note ${root}/${program}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objcopy could not strip ${root}/${program}")
  endif()
endforeach()

# CPack has DESTDIR set to the staging folder, which file(INSTALL) would put in front again.
file(COPY ${CPACK_RELAYMATE_PACKAGING_DIR}/changelog.Debian.gz
     DESTINATION ${root}/share/doc/relaymate
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY ${CPACK_RELAYMATE_PACKAGING_DIR}/overrides/relaymate
     DESTINATION ${root}/share/lintian/overrides
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
