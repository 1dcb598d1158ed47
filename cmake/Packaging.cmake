# Installation of halvek and halvek2 with their manual pages and the example
# node, and the Debian package built from the same rules by `cpack -G DEB`.
#
#   cmake --install build --prefix /usr/local
#   (cd build && cpack -G DEB)

include(GNUInstallDirs)

set(HALVEK_VERSION_TEXT "0.93ß")
# The beta sign of the version text, in Debian's spelling: 0.93~beta sorts
# before a later 0.93.
set(HALVEK_PACKAGE_VERSION "0.93~beta")

install(TARGETS halvek halvek2 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The state directory of the installed layout, <localstatedir>/lib/halvek,
# worked out for the prefix of this install (cmake --install --prefix, the
# package's /usr) as the programs work it out for the directory they run
# from (src/run/home.h).
set(HALVEK_LOCALSTATEDIR "${CMAKE_INSTALL_LOCALSTATEDIR}")
string(CONFIGURE [[
  set(_halvek_var "@HALVEK_LOCALSTATEDIR@")
  if(NOT IS_ABSOLUTE "${_halvek_var}")
    string(REGEX REPLACE "/+$" "" _halvek_prefix "${CMAKE_INSTALL_PREFIX}")
    if(_halvek_prefix STREQUAL "/usr")
      set(_halvek_var "/var")
    elseif(_halvek_prefix MATCHES "^/opt/(.+)$")
      set(_halvek_var "/var/opt/${CMAKE_MATCH_1}")
    else()
      set(_halvek_var "${_halvek_prefix}/${_halvek_var}")
    endif()
  endif()
  message(STATUS "Installing: $ENV{DESTDIR}${_halvek_var}/lib/halvek")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${_halvek_var}/lib/halvek")
]] HALVEK_INSTALL_STATE_DIR @ONLY)
install(CODE "${HALVEK_INSTALL_STATE_DIR}")

install(FILES ${CMAKE_SOURCE_DIR}/doc/halvek.1 ${CMAKE_SOURCE_DIR}/doc/halvek2.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/doc/halvek-route.5
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

install(FILES ${CMAKE_SOURCE_DIR}/doc/running.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)
# The example node: configuration, route files and messages, whatever the
# examples directory holds.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        PATTERN ".*" EXCLUDE)

# The Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "halvek")
set(CPACK_PACKAGE_VERSION "${HALVEK_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "Halvek")
set(CPACK_PACKAGE_CONTACT "Halvek maintainers <halvek@localhost>")
set(HALVEK_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "netmail router for FidoNet *.MSG directories")
# The long description; the first line of the package's description is the
# summary above.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Halvek ${HALVEK_VERSION_TEXT} is a batch tool for FidoNet sysops. It walks a netmail
directory of FTS-0001 stored messages (N.MSG) and applies the rules of
the route file ROUTE.HV: readdress messages to new receivers (points),
give them a new sender name, set and clear their flags, send carbon
copies and delete robot mail. Every action is shown on the screen and
written to a log; a changed message is marked with a Via line and never
touched again. Optionally the directory is thinned out and renumbered.
.
Run it from cron or from the mailer after a session, between tossing
and scanning. Two programs are installed: halvek2 (directories of up to
10240 messages) and halvek (up to 2000).")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HALVEK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "binkd")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

# The dependencies come from the libraries the programs link, when the
# Debian tool for that is there; otherwise from the libraries a C++ program
# built here needs.
find_program(HALVEK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(HALVEK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)
