# Installation of halvek and halvek2 with their manual pages, the example
# configuration in <sysconfdir>/halvek, the state directory
# <localstatedir>/lib/halvek, the systemd units and the logrotate
# configuration, and the Debian package built from the same rules.
#
#   cmake --install build --prefix /usr/local
#   cmake -S . -B build-deb -DCMAKE_INSTALL_PREFIX=/usr -DHALVEK_TESTS=OFF
#   cmake --build build-deb && (cd build-deb && cpack -G DEB)
#
# The units, the logrotate configuration and the package's conffiles name
# the paths of the configured prefix, so a package is made from a build
# configured for the prefix /usr; cpack refuses any other.

include(GNUInstallDirs)

set(HALVEK_VERSION_TEXT "0.93ß")
# The beta sign of the version text, in Debian's spelling: 0.93~beta sorts
# before a later 0.93.
set(HALVEK_PACKAGE_VERSION "0.93~beta")
# The first package of that version.
set(HALVEK_DEBIAN_REVISION "1")

# The texts of the units and of the logrotate configuration name the
# installed paths.
set(HALVEK_FULL_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}")
set(HALVEK_FULL_DOCDIR "${CMAKE_INSTALL_FULL_DOCDIR}")
set(HALVEK_CONFDIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/halvek")
set(HALVEK_STATEDIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/halvek")
set(HALVEK_FULL_LOGDIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/log/halvek")
set(HALVEK_PACKAGE_MAINTAINER "Halvek maintainers <maintainers@halvek.example.org>" CACHE STRING
    "Maintainer field of the Debian package")
set(HALVEK_GEN "${CMAKE_BINARY_DIR}/packaging")
configure_file(${CMAKE_SOURCE_DIR}/packaging/halvek.service.in
               ${HALVEK_GEN}/halvek.service @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/halvek.logrotate.in
               ${HALVEK_GEN}/logrotate/halvek @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in
               ${HALVEK_GEN}/changelog.Debian @ONLY)
# The changelog compressed as Debian wants it: best compression, no name
# and no time stamp in the gzip header.
add_custom_command(OUTPUT ${HALVEK_GEN}/changelog.Debian.gz
                   COMMAND gzip -9nf -k ${HALVEK_GEN}/changelog.Debian
                   DEPENDS ${HALVEK_GEN}/changelog.Debian
                   COMMENT "Compressing changelog.Debian")
add_custom_target(halvek_changelog ALL DEPENDS ${HALVEK_GEN}/changelog.Debian.gz)

install(TARGETS halvek halvek2 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual pages compressed, as Debian wants them; man reads them so
# everywhere. halvek2(1) is the page of halvek(1) under the other name.
set(HALVEK_MAN_GZ)
foreach(page man1/halvek.1 man5/halvek-route.5)
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${HALVEK_GEN}/${page}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${HALVEK_GEN}/man1 ${HALVEK_GEN}/man5
                     COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/doc/${name} > ${HALVEK_GEN}/${page}.gz
                     DEPENDS ${CMAKE_SOURCE_DIR}/doc/${name}
                     COMMENT "Compressing ${name}")
  list(APPEND HALVEK_MAN_GZ ${HALVEK_GEN}/${page}.gz)
endforeach()
add_custom_target(halvek_manpages ALL DEPENDS ${HALVEK_MAN_GZ})
install(FILES ${HALVEK_GEN}/man1/halvek.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(CODE "file(CREATE_LINK halvek.1.gz
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/halvek2.1.gz\" SYMBOLIC)")
install(FILES ${HALVEK_GEN}/man5/halvek-route.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

install(FILES ${CMAKE_SOURCE_DIR}/doc/running.md
              ${CMAKE_SOURCE_DIR}/packaging/copyright
              ${HALVEK_GEN}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)
# The example node: configuration, route files and messages, whatever the
# examples directory holds; the after-session script stays executable.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        PATTERN ".*" EXCLUDE
        PATTERN "after-session"
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)

# The home of the installed programs: the example node's configuration in
# <sysconfdir>/halvek, to be edited by the sysop, the directory of ROUTE.BIN
# and the busy marker, <localstatedir>/lib/halvek, and the log directory the
# example route file names, with the logrotate configuration and the
# systemd units. The directories are worked out at install time for the
# prefix of this install (cmake --install --prefix, the package's /usr), as
# the programs work them out for the directory they run from
# (src/run/home.h): /etc and /var for the prefix /usr, /etc/opt/X and
# /var/opt/X for /opt/X, <prefix>/etc and <prefix>/var for any other.
set(HALVEK_SYSCONFDIR "${CMAKE_INSTALL_SYSCONFDIR}")
set(HALVEK_LOCALSTATEDIR "${CMAKE_INSTALL_LOCALSTATEDIR}")
set(HALVEK_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
string(CONFIGURE [[
  string(REGEX REPLACE "/+$" "" _halvek_prefix "${CMAKE_INSTALL_PREFIX}")
  foreach(_halvek_kind etc var)
    if(_halvek_kind STREQUAL "etc")
      set(_halvek_dir "@HALVEK_SYSCONFDIR@")
    else()
      set(_halvek_dir "@HALVEK_LOCALSTATEDIR@")
    endif()
    if(NOT IS_ABSOLUTE "${_halvek_dir}")
      if(_halvek_prefix STREQUAL "/usr")
        set(_halvek_dir "/${_halvek_kind}")
      elseif(_halvek_prefix MATCHES "^/opt/(.+)$")
        set(_halvek_dir "/${_halvek_kind}/opt/${CMAKE_MATCH_1}")
      else()
        set(_halvek_dir "${_halvek_prefix}/${_halvek_dir}")
      endif()
    endif()
    set(_halvek_${_halvek_kind} "${_halvek_dir}")
  endforeach()
  if(_halvek_prefix STREQUAL "/usr")
    set(_halvek_units "/lib/systemd/system")
  else()
    set(_halvek_units "${_halvek_prefix}/lib/systemd/system")
  endif()
  file(INSTALL "@HALVEK_SOURCE_DIR@/examples/node/HALVEK.CFG"
               "@HALVEK_SOURCE_DIR@/examples/node/ROUTE.HV"
       DESTINATION "${_halvek_etc}/halvek")
  file(INSTALL "@HALVEK_GEN@/logrotate/halvek" DESTINATION "${_halvek_etc}/logrotate.d")
  # (file(INSTALL) puts DESTDIR in front by itself, file(MAKE_DIRECTORY) not.)
  foreach(_halvek_made "${_halvek_var}/lib/halvek" "${_halvek_var}/log/halvek")
    message(STATUS "Installing: $ENV{DESTDIR}${_halvek_made}")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${_halvek_made}")
  endforeach()
  file(INSTALL "@HALVEK_GEN@/halvek.service" "@HALVEK_SOURCE_DIR@/packaging/halvek.timer"
       DESTINATION "${_halvek_units}")
]] HALVEK_INSTALL_HOME @ONLY)
install(CODE "${HALVEK_INSTALL_HOME}")

# The programs of the Debian package and those of an install below another
# prefix shadow each other in PATH, each with its own configuration: say so
# when both are there.
install(CODE [[
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND "$ENV{DESTDIR}" STREQUAL ""
     AND EXISTS "/usr/bin/halvek2")
    message(WARNING "The Debian package of Halvek is installed as well: "
      "/usr/bin/halvek2 reads /etc/halvek, ${CMAKE_INSTALL_PREFIX}/bin/halvek2 "
      "reads the configuration below ${CMAKE_INSTALL_PREFIX}, and whichever "
      "comes first in PATH runs. Keep one of them.")
  endif()
]])

# The Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "halvek")
set(CPACK_PACKAGE_VERSION "${HALVEK_PACKAGE_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${HALVEK_DEBIAN_REVISION}")
set(CPACK_PACKAGE_VENDOR "Halvek")
set(CPACK_PACKAGE_CONTACT "${HALVEK_PACKAGE_MAINTAINER}")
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
Run it from the mailer after a session, between tossing and scanning,
or from the systemd timer the package installs (not enabled). Two
programs are installed, alike but in renumbering: halvek2 renumbers
messages numbered up to 10240, halvek up to 2000. Both route messages
of any number.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HALVEK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# logrotate for /etc/logrotate.d/halvek.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "binkd, crashmail")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The sysop's files: dpkg keeps his changes on upgrades.
file(WRITE ${HALVEK_GEN}/conffiles
     "${HALVEK_CONFDIR}/HALVEK.CFG\n${HALVEK_CONFDIR}/ROUTE.HV\n"
     "${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d/halvek\n")
configure_file(${CMAKE_SOURCE_DIR}/packaging/postinst.in ${HALVEK_GEN}/postinst COPYONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
# Purging the package removes the state and the log directory with what
# Halvek wrote there; removing it keeps them.
configure_file(${CMAKE_SOURCE_DIR}/packaging/postrm.in ${HALVEK_GEN}/postrm COPYONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${HALVEK_GEN}/conffiles ${HALVEK_GEN}/postinst ${HALVEK_GEN}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# cpack refuses a package from a build whose programs would look for
# their files below another prefix than /usr.
set(HALVEK_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/CPackOptions.cmake.in
               ${HALVEK_GEN}/CPackOptions.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${HALVEK_GEN}/CPackOptions.cmake)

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
