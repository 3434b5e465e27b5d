# The Debian 12 packages of the project, sourced by run.sh and test.sh.

# To build and run the program: the tool chain, Qt 6 Widgets with its X11 platform
# plugin, SQLite, libpq (the PostgreSQL client library), unixODBC's driver manager
# (Provider=MSDASQL; the drivers are the user's), mdbtools' library for the
# Jet reader and libseccomp for the system call filter it confines itself with, and
# fonts with Latin and Chinese glyphs. The program speaks the user's language: Qt's
# translation tools (lupdate, lrelease) build its translations, and their CMake package
# (find_package LinguistTools) comes with qt6-tools-dev; Qt's own texts (the OK and Cancel
# of its boxes) come from qt6-translations-l10n.
RUN_PACKAGES=(
    cmake ninja-build g++
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-qpa-plugins
    libsqlite3-dev libpq-dev libqt6sql6-sqlite
    unixodbc unixodbc-dev
    mdbtools-dev libseccomp-dev pkg-config
    fonts-dejavu-core fonts-wqy-microhei
    qt6-l10n-tools qt6-tools-dev qt6-translations-l10n
)

# For the headless demo of run.sh on a machine without a display: a virtual X server,
# a window manager, the tools that press the buttons, and ImageMagick for the screenshot.
HEADLESS_PACKAGES=(
    xvfb xauth openbox xdotool wmctrl x11-utils imagemagick
)

# Added for the tests: the sqlite3 shell to check files, Qt's SQLite driver for
# independent reads, the PostgreSQL 15 server (a throwaway cluster per test run)
# with psql, mdb-export to check what the Jet reader reads, and a private X
# session with a window manager and the tools that drive it and take screenshots, and
# xclip to read the text an error box copies with Ctrl+C; desktop-file-validate, and what cpack needs to make the Debian package (dpkg-shlibdeps
# and file); clang with its sanitizer and libFuzzer runtimes for the memory-error pass and
# the fuzz targets, and clang-format for the layout of the sources. For the ODBC engine's tests:
# SQLite's ODBC driver, and the MariaDB server (a throwaway one per test run) with its client,
# its ODBC driver and its client library. For the Debian package's checks: lintian, appstreamcli (the metainfo),
# man (the manual page) and debootstrap for the clean Debian 12 root it is installed into.
TEST_PACKAGES=(
    "${RUN_PACKAGES[@]}"
    sqlite3 libqt6sql6-sqlite postgresql
    libsqliteodbc mariadb-server mariadb-client odbc-mariadb libmariadb-dev
    mdbtools locales
    "${HEADLESS_PACKAGES[@]}" xclip
    desktop-file-utils dpkg-dev file
    clang-14 libclang-rt-14-dev clang-format-14
    lintian appstream man-db debootstrap
)
