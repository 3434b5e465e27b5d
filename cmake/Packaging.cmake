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
# The binaries are built without debugging information (Release); stripped, they lose their
# symbol tables as well.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core, fonts-wqy-microhei")
include(CPack)
