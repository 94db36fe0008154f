# `cpack -G DEB` in the build folder: a Debian package of what `cmake --install` installs, its
# library dependencies found by dpkg-shlibdeps. Included from the top folder, so that the
# package configuration lies in the build folder itself.
set(CPACK_PACKAGE_NAME torvex)
set(CPACK_PACKAGE_VENDOR TORVEX)
set(CPACK_PACKAGE_CONTACT ${TORVEX_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sampling program for a measuring instrument on RS-232")
set(CPACK_PACKAGE_DESCRIPTION
    "TORVEX drives a measuring instrument over a serial port and records one
series of readings at a time, shows their mean and standard deviation and
saves them as a CSV data file with a statistics file. The window is in
Japanese. torvex-run runs a measurement from the command line, and
torvex-instrument simulates the instrument on a pseudo-terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: the X11 platform plugin and Qt's own
# Japanese texts; the stand-in for the window's font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic")
if(TORVEX_HOMEPAGE)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TORVEX_HOMEPAGE})
endif()
set(CPACK_GENERATOR DEB)
include(CPack)
