#!/usr/bin/env bash
# The program as installed: `cmake --install` into a scratch prefix, and the Debian package
# that `cpack -G DEB` makes, unpacked into a scratch folder. Each copy runs on a genuine Jet
# file and on an SQLite file: the caption shows the row count, one reload writes 1.txt
# beside the installed program. Nothing is installed on the system.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/mainwindow.sh"

readonly JET_FILE="$(dirname "${BASH_SOURCE[0]}")/../data/jet/testV2000.mdb"

# run_installed PROGRAM: the copy at PROGRAM, on a Jet file (2 rows) and an SQLite file.
run_installed() {
    E2E_PROGRAM=$1
    local jet sqlite
    jet=$(e2e_tmpdir)
    cp "$JET_FILE" "$jet/1.mdb"
    sqlite=$(e2e_tmpdir)
    "$E2E_SAMPLE_DB" "$sqlite/1.mdb" --rows 1500 >/dev/null
    run_on "$jet" 2 jet
    run_on "$sqlite" 1500 sqlite
}

run_on() { # DIR ROWS NAME
    e2e_start_program "$1"
    e2e_wait_main "$E2E_PID"
    e2e_wait_title "$E2E_WINDOW" "$(e2e_count_caption "$2")"
    e2e_press_and_wait_for_report "$E2E_WINDOW" "$E2E_BUTTON2_CENTRE"
    e2e_screenshot_window "$E2E_WINDOW" "$E2E_OUT/$E2E_SCENARIO-$3.png"
    e2e_close_and_wait "$E2E_WINDOW" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code of the installed program on the $3 file"
}

# check_runpath ROOT: no installed binary has a library search path (RUNPATH): every library
# comes from the system, none from the current folder (the program runs in the data folder),
# a relative one, or the program's own.
check_runpath() {
    local out
    out=$(bash "$(dirname "${BASH_SOURCE[0]}")/../build/check-runpath.sh" "$1" --none \
        --expect bin/loadtimer --expect libexec/loadtimer/loadtimer-jet-reader 2>&1) ||
        e2e_fail "library search paths of the installed binaries: $out"
}

# check_manual ROOT: the manual page is installed gzipped and man renders it without a warning.
check_manual() {
    local page="$1/share/man/man1/loadtimer.1.gz" warnings
    [[ -s "$page" ]] || e2e_fail "no manual page at share/man/man1/loadtimer.1.gz"
    gzip -t "$page" || e2e_fail "the manual page is not gzipped"
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z "$warnings" ]] || e2e_fail "man warns about the manual page: $warnings"
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'loadtimer \[-iconic|-maximized\]' ||
        e2e_fail "the manual page shows no synopsis"
}

# check_debian_docs ROOT: the copyright file (machine-readable) and the Debian changelog.
check_debian_docs() {
    local doc="$1/share/doc/loadtimer"
    [[ -s "$doc/copyright" ]] || e2e_fail "no share/doc/loadtimer/copyright"
    head -n1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        e2e_fail "the copyright file is not machine-readable: $(head -n1 "$doc/copyright")"
    [[ -s "$doc/changelog.Debian.gz" ]] || e2e_fail "no share/doc/loadtimer/changelog.Debian.gz"
    zcat "$doc/changelog.Debian.gz" | head -n1 | grep -q "^loadtimer ($E2E_DEB_VERSION) " ||
        e2e_fail "the changelog's first entry is not for $E2E_DEB_VERSION: $(zcat "$doc/changelog.Debian.gz" | head -n1)"
}

# check_stripped ROOT: the installed binaries carry no symbol table.
check_stripped() {
    local file
    for file in bin/loadtimer libexec/loadtimer/loadtimer-jet-reader; do
        file -b "$1/$file" | grep -q ', stripped' || e2e_fail "$file is not stripped: $(file -b "$1/$file")"
    done
}

# check_control DEB: the maintainer is Name <address>, and no line of the description is
# wider than 80 columns.
check_control() {
    local maintainer long
    maintainer=$(dpkg-deb -f "$1" Maintainer)
    [[ "$maintainer" =~ ^[^\<\>]+\ \<[^@\<\>\ ]+@[^@\<\>\ ]+\.[^@\<\>\ ]+\>$ ]] ||
        e2e_fail "the maintainer is not Name <address>: $maintainer"
    long=$(dpkg-deb -f "$1" Description | awk 'length($0) > 80')
    [[ -z "$long" ]] || e2e_fail "description lines wider than 80 columns: $long"
    E2E_DEB_VERSION=$(dpkg-deb -f "$1" Version)
}

scenario_install_into_prefix() {
    local prefix
    prefix=$(e2e_tmpdir)
    cmake --install "$E2E_BUILD" --prefix "$prefix" >/dev/null || e2e_fail "cmake --install failed"
    local file
    for file in bin/loadtimer libexec/loadtimer/loadtimer-jet-reader share/applications/loadtimer.desktop \
        share/icons/hicolor/32x32/apps/loadtimer.png; do
        [[ -s "$prefix/$file" ]] || e2e_fail "$file was not installed"
    done
    local entry="$prefix/share/applications/loadtimer.desktop"
    desktop-file-validate "$entry" || e2e_fail "the desktop entry is not valid"
    # The desktop shows the program starting, and a Chinese desktop names it in Chinese.
    grep -qx 'StartupNotify=true' "$entry" || e2e_fail "the desktop entry asks for no startup notification"
    grep -q '^Name\[zh_CN\]=' "$entry" && grep -q '^Comment\[zh_CN\]=' "$entry" ||
        e2e_fail "the desktop entry has no Chinese name or comment"
    check_runpath "$prefix"
    check_manual "$prefix"
    run_installed "$prefix/bin/loadtimer"
}

scenario_debian_package() {
    local out root deb
    out=$(e2e_tmpdir)
    (cd "$E2E_BUILD" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || e2e_fail "cpack failed: $(cat "$out/cpack.log")"
    deb=$(echo "$out"/loadtimer_*_*.deb)
    [[ -f "$deb" ]] || e2e_fail "cpack made no package"
    check_control "$deb"
    dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || e2e_fail "the package depends on no Qt library: $(dpkg-deb -f "$deb" Depends)"
    apt-get install --simulate "$deb" >"$out/apt.log" 2>&1 || e2e_fail "its dependencies do not resolve: $(cat "$out/apt.log")"
    root=$(e2e_tmpdir)
    dpkg-deb -x "$deb" "$root"
    check_runpath "$root/usr"
    check_manual "$root/usr"
    check_debian_docs "$root/usr"
    check_stripped "$root/usr"
    run_installed "$root/usr/bin/loadtimer"
}

e2e_main "$@"
