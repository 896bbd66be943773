# The Debian package, made with CPack from the install rules.
#
#   cmake --build build && cpack -G DEB --config build/CPackConfig.cmake -B OUTDIR
#
# gives OUTDIR/orvane-dunvel_VERSION_ARCH.deb, installing under /usr: the programs find their
# driver file and their modules relative to their own folder, so /usr works like any prefix.
# Included by the root CMakeLists.txt after every other install rule.

# Bash completion of the tools, found by bash-completion by the command's name.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/completions/filterrec ${CMAKE_CURRENT_LIST_DIR}/completions/filtersim
              ${CMAKE_CURRENT_LIST_DIR}/completions/lsserial
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# What a Debian package's documentation folder holds besides the project's own documents:
# the copyright file, and the changelog (gzip -9n: no name or time in the header, so the same
# text always gives the same bytes).
set(PC_PACKAGE_MAINTAINER "orvane and dunvel developers <developers@orvane-dunvel.example.org>")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${PC_DOC_DIR})
# The changelog's entry for this version: dated from SOURCE_DATE_EPOCH when it is set (as
# string(TIMESTAMP) does), else the day of the configure.
string(TIMESTAMP PC_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
find_program(PC_GZIP gzip)
if(PC_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                     COMMAND ${PC_GZIP} -9n -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                     DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
                     COMMENT "Compressing the package's changelog")
  add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${PC_DOC_DIR})
else()
  message(STATUS "gzip not found: the package's changelog is left out")
endif()
# What lintian is told to accept, each with its reason, in the file itself: for the package
# alone (a component left out of a plain cmake --install, put in by CPack below).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME orvane-dunvel COMPONENT package_only EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
# Everything a plain install puts in, and the package's own files.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
                                 "${CMAKE_BINARY_DIR};${PROJECT_NAME};package_only;/")
set(CPACK_PACKAGE_NAME orvane-dunvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "orvane and dunvel developers")
set(CPACK_PACKAGE_CONTACT ${PC_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)  # a package's programs and modules come stripped
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "display programs for a spectrum-streaming noise filter")
set(CPACK_DEBIAN_PACKAGE_NAME orvane-dunvel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # orvane-dunvel_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PC_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description under that synopsis; a line of one "." is an empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"orvane and dunvel are two display programs for an external noise-filter
device that computes spectra and streams them over RS-232: each one cuts
the byte stream into batches of channels and paints every batch as one
grey column of a waterfall, orvane with 180 channels at 57600 bit/s and
dunvel with 32 channels at 19200 bit/s.
.
They are DOS programs, run here on a virtual PC of the project's own, fed
by a host serial port, a TCP peer, a pseudo-terminal, a recording or a
built-in device simulator; the screen is shown in a window, on a terminal
or to browsers.
.
The package also holds filterrec, which reads, cuts, joins, exports and
renders the recordings of a line, the device simulator filtersim and the
serial port lister lsserial.")

# Depends: what dpkg-shlibdeps finds that the programs and the modules link, for every ELF
# file in the package, the modules included (SDL2 and X11 for the window, chafa and GLib for
# the terminal display; the browser view needs only libpng besides the core). Recommends
# would be the weaker choice for those, and not a sound one here: the window is the default display
# wherever a display server is reachable, so a desktop without SDL2 fails at the first start;
# shlibdeps scans every ELF file of a package and cannot leave the modules out; and a hand-made
# Recommends line of library package names goes stale when a Debian release renames one
# (as the 64-bit time transition did). Splitting the modules into packages of their own would
# be the way to make them optional, at the cost of four packages for one program.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The control files with the modes dpkg-deb and lintian expect (0644, scripts 0755).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
