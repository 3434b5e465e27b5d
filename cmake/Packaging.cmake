# `cpack -G DEB` in the build tree makes a Debian package of what `cmake --install` installs.
# Its dependencies on shared libraries come from the binaries themselves (dpkg-shlibdeps);
# what is loaded at run time without being linked is named here: Qt's platform plugins and
# the fonts the window is laid out for.
set(CPACK_PACKAGE_NAME loadtimer)
set(CPACK_PACKAGE_VENDOR "loadtimer developers")
# The maintainer and the Debian revision are set with the changelog (doc/CMakeLists.txt).
set(CPACK_PACKAGE_CONTACT "${LOADTIMER_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LOADTIMER_DEBIAN_RELEASE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Times a full load of a database table in two background-fetch modes")
# Debian shows the description as it is: no line of it may be wider than 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "A one-window program that shows the table Table1 of the database 1.mdb in the\ncurrent folder in an editable grid and times a full reload of it in two fetch\nmodes.")
# The binaries are built with debugging information (Release adds -g): CPack splits it off into
# a second package, loadtimer-dbgsym (its files are /usr/lib/debug/.build-id/xx/yyyy.debug, named
# by each binary's build-id, where gdb and debuginfod look), and strips the binaries of the main
# package. CPACK_STRIP_FILES stays off: stripped at install, the binaries would leave nothing to
# split off.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebugSymbolsPackage.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core, fonts-wqy-microhei, qt6-translations-l10n")
include(CPack)
