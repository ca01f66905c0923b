# SPDX-License-Identifier: MIT
# The Debian package of the installation ("cpack -G DEB" in the build tree): /usr/bin/relaymate,
# the drivers under /usr/lib/relaymate/drivers, the manual pages, the README, the copyright
# file, and the Debian changelog and lintian overrides, which only the package holds.

# The maintainer, also named in the changelog: whoever makes the package, as Debian's tools
# take it from DEBFULLNAME and DEBEMAIL, else the project's placeholder to be set.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(relaymate_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(relaymate_default_maintainer "Relaymate authors <relaymate@example.org>")
endif()
set(RELAYMATE_MAINTAINER "${relaymate_default_maintainer}" CACHE STRING
    "Maintainer named in the Debian package and its changelog (Name <address>)")
# A build tree configured before kept the old default, which is no address.
if(RELAYMATE_MAINTAINER STREQUAL "Relaymate developers <relaymate@localhost>")
  set_property(CACHE RELAYMATE_MAINTAINER PROPERTY VALUE "${relaymate_default_maintainer}")
endif()
set(RELAYMATE_DEB_RELEASE 1 CACHE STRING "Debian revision of the package")
set(RELAYMATE_DEB_VERSION "${PROJECT_VERSION}-${RELAYMATE_DEB_RELEASE}")

# The copyright file in Debian's machine-readable form, its licence text taken from LICENSE
# (each line indented by one space, a blank line written " .").
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE relaymate_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" relaymate_match "${relaymate_license}")
set(RELAYMATE_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]+\n+" "" relaymate_license "${relaymate_license}")
string(STRIP "${relaymate_license}" relaymate_license)
string(REGEX REPLACE "\n\n" "\n.\n" relaymate_license "${relaymate_license}")
string(REPLACE "\n" "\n " RELAYMATE_LICENSE_TEXT " ${relaymate_license}")

# Fills a template of packaging/ into the build's packaging/, without its SPDX line (neither
# format has comments).
set(RELAYMATE_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
function(relaymate_packaging_file name)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/packaging/${name}.in)
  file(READ ${CMAKE_SOURCE_DIR}/packaging/${name}.in text)
  string(REGEX REPLACE "^# SPDX-License-Identifier: [^\n]*\n" "" text "${text}")
  string(CONFIGURE "${text}" text @ONLY)
  file(WRITE ${RELAYMATE_PACKAGING_DIR}/${name} "${text}")
endfunction()

relaymate_packaging_file(copyright)
install(FILES ${RELAYMATE_PACKAGING_DIR}/copyright DESTINATION share/doc/relaymate)

string(TIMESTAMP RELAYMATE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
relaymate_packaging_file(changelog.Debian)
configure_file(${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
               ${RELAYMATE_PACKAGING_DIR}/overrides/relaymate COPYONLY)
execute_process(COMMAND gzip -9 -n -f changelog.Debian WORKING_DIRECTORY ${RELAYMATE_PACKAGING_DIR}
                RESULT_VARIABLE relaymate_gzipped)
if(NOT relaymate_gzipped EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${RELAYMATE_PACKAGING_DIR}/changelog.Debian")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME relaymate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${RELAYMATE_DEB_RELEASE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "full-screen front end for external file-transfer protocol drivers")
# The long description below the summary, one line a line of the control file (CPack
# indents them, and an empty one becomes " .").
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Relaymate is started while a connection is up on a serial port. On an 80 x 25
text screen, by keys or the mouse, it lets you pick a transfer type (single,
batch or file recovery) and a protocol (Zmodem, Ymodem-G, Jmodem, Lynx, Bimodem
and others), asks for what the protocol needs (a directory, a file name, or the
files to send, picked from a scrolling list) and runs the protocol driver.

The package includes dsz, a Zmodem, MobyTurbo and Ymodem-G driver that runs its
transfers with lrzsz.")
set(CPACK_PACKAGE_CONTACT ${RELAYMATE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# lrzsz runs the transfers of dsz; the shared libraries the programs link are found by
# dpkg-shlibdeps (dpkg-dev), with the versions they need.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lrzsz")
if(NOT RELAYMATE_LINK_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# Run on the staged files before they are packed (packaging/prepare_deb.cmake).
set(CPACK_RELAYMATE_PACKAGING_DIR ${RELAYMATE_PACKAGING_DIR})
set(CPACK_RELAYMATE_PROGRAMS bin/relaymate)
foreach(src ${DRIVER_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  list(APPEND CPACK_RELAYMATE_PROGRAMS ${RELAYMATE_DRIVER_DIR}/${name})
endforeach()
set(CPACK_RELAYMATE_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/prepare_deb.cmake)
include(CPack)
