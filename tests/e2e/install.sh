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
    run_installed "$prefix/bin/loadtimer"
}

scenario_debian_package() {
    local out root deb
    out=$(e2e_tmpdir)
    (cd "$E2E_BUILD" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || e2e_fail "cpack failed: $(cat "$out/cpack.log")"
    deb=$(echo "$out"/loadtimer_*.deb)
    [[ -f "$deb" ]] || e2e_fail "cpack made no package"
    dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || e2e_fail "the package depends on no Qt library: $(dpkg-deb -f "$deb" Depends)"
    apt-get install --simulate "$deb" >"$out/apt.log" 2>&1 || e2e_fail "its dependencies do not resolve: $(cat "$out/apt.log")"
    root=$(e2e_tmpdir)
    dpkg-deb -x "$deb" "$root"
    check_runpath "$root/usr"
    run_installed "$root/usr/bin/loadtimer"
}

e2e_main "$@"
