#!/usr/bin/env bash
# The program as installed: `cmake --install` into a scratch prefix, and the Debian package
# that `cpack -G DEB` makes, installed with apt-get into a throwaway Debian 12 root made with
# debootstrap. Each copy runs on a genuine Jet file and on an SQLite file: the caption shows
# the row count, a reload completes. Nothing is installed on the system.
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
    check_icons "$prefix"
    run_installed "$prefix/bin/loadtimer"
}

# ---- the Debian package -----------------------------------------------------------

# The lintian tags of the errors and warnings the packages are known to carry, each for a reason
# the maintainer accepts: bogus-mail-host (in the control file and the changelog) while the
# maintainer's address is the placeholder of LOADTIMER_MAINTAINER, which the publisher sets.
# (The package's own overrides, share/lintian/overrides/loadtimer, say why for the others.)
readonly PLACEHOLDER_MAINTAINER_HOST=localhost.localdomain
readonly PLACEHOLDER_LINTIAN_TAGS="E: loadtimer-dbgsym: bogus-mail-host
E: loadtimer: bogus-mail-host
E: loadtimer: bogus-mail-host-in-debian-changelog"

# check_lintian DEB DBGSYM: lintian (pedantic) finds no error or warning in either package
# beyond the accepted ones.
check_lintian() {
    local out got want=
    out=$(lintian --pedantic --display-info --no-tag-display-limit "$@" 2>&1) || true
    got=$(sed -n 's/^\([EW]\): \([^ ]*\): \([^ ]*\).*/\1: \2: \3/p' <<<"$out" | LC_ALL=C sort -u)
    if [[ "$(dpkg-deb -f "$1" Maintainer)" == *"@$PLACEHOLDER_MAINTAINER_HOST>" ]]; then
        want=$(LC_ALL=C sort -u <<<"$PLACEHOLDER_LINTIAN_TAGS")
    fi
    [[ "$got" == "$want" ]] ||
        e2e_fail "lintian's errors and warnings are not the accepted ones:"$'\n'"$(grep -E '^[EW]: ' <<<"$out")"$'\n'"accepted:"$'\n'"$want"
    e2e_log "lintian: $(grep -cE '^[EW]: ' <<<"$out") accepted errors and warnings, $(grep -cE '^[IP]: ' <<<"$out") infos and pedantic notes"
}

# build_id FILE: the ELF file's build-id, in hexadecimal.
build_id() {
    LC_ALL=C readelf -n "$1" 2>/dev/null | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p'
}

# check_dbgsym DEB DBGSYM ROOT: the debug symbols package belongs to exactly this package and
# holds, for each binary of ROOT (the package unpacked), the debugging information under its
# build-id, and nothing else.
check_dbgsym() {
    local deb=$1 dbgsym=$2 root=$3 dir file id want=() got
    e2e_expect_eq "$(dpkg-deb -f "$dbgsym" Package)" loadtimer-dbgsym "the debug symbols package's name"
    e2e_expect_eq "$(dpkg-deb -f "$dbgsym" Depends)" "loadtimer (= $(dpkg-deb -f "$deb" Version))" "what loadtimer-dbgsym depends on"
    dir=$(e2e_tmpdir)
    dpkg-deb -x "$dbgsym" "$dir"
    for file in usr/bin/loadtimer usr/libexec/loadtimer/loadtimer-jet-reader; do
        id=$(build_id "$root/$file")
        [[ ${#id} -ge 32 ]] || e2e_fail "$file has no build-id: $(LC_ALL=C readelf -n "$root/$file")"
        local debug="usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
        want+=("./$debug")
        [[ -f "$dir/$debug" ]] || e2e_fail "loadtimer-dbgsym has no $debug for $file"
        e2e_expect_eq "$(build_id "$dir/$debug")" "$id" "build-id of $debug"
        LC_ALL=C readelf -S "$dir/$debug" | grep -q '\.debug_info' ||
            e2e_fail "$debug holds no debugging information (.debug_info)"
        LC_ALL=C readelf -S "$root/$file" | grep -q '\.debug_info' &&
            e2e_fail "$file still carries its debugging information"
    done
    got=$(cd "$dir" && find . -type f | sort)
    e2e_expect_eq "$got" "$(printf '%s\n' "${want[@]}" | sort)" "the files of loadtimer-dbgsym"
}

# check_metainfo ROOT VERSION: the AppStream metainfo, named by its component id, passes
# appstreamcli's validation and gives this version as its latest release.
check_metainfo() {
    local files file out
    files=("$1"/share/metainfo/*.metainfo.xml)
    [[ ${#files[@]} == 1 && -s "${files[0]}" ]] || e2e_fail "not one metainfo in share/metainfo: ${files[*]}"
    file=${files[0]}
    [[ "$(basename "$file")" == "$(sed -n 's|^ *<id>\(.*\)</id>$|\1|p' "$file").metainfo.xml" ]] ||
        e2e_fail "the metainfo's file name $(basename "$file") is not its component id"
    out=$(appstreamcli validate --no-net --pedantic "$file" 2>&1) || e2e_fail "appstreamcli does not accept the metainfo: $out"
    grep -q "<release version=\"$2\" " "$file" || e2e_fail "the metainfo gives no release $2: $(grep '<release ' "$file")"
    grep -q '<launchable type="desktop-id">loadtimer.desktop</launchable>' "$file" ||
        e2e_fail "the metainfo launches no loadtimer.desktop"
}

# check_icons ROOT: the icon at each size of the hicolor theme, every one the window's own icon
# scaled by whole pixels (as ImageMagick's point filter scales it), and an SVG on its grid.
check_icons() {
    local source size file info scaled
    source="$(dirname "${BASH_SOURCE[0]}")/../../src/loadtimer/mainicon.xpm"
    scaled=$(e2e_tmpdir)
    for size in 32 48 64 128 256; do
        file="$1/share/icons/hicolor/${size}x${size}/apps/loadtimer.png"
        [[ -s "$file" ]] || e2e_fail "no icon of ${size}x${size}"
        info=$(file -b "$file")
        [[ "$info" == "PNG image data, $size x $size,"* ]] || e2e_fail "the icon of ${size}x${size} is $info"
        convert "$source" -filter point -resize "${size}x${size}" "$scaled/$size.png"
        [[ "$(compare -metric AE "$file" "$scaled/$size.png" null: 2>&1)" == 0 ]] ||
            e2e_fail "the icon of ${size}x${size} is not mainicon.xpm scaled by whole pixels"
    done
    file="$1/share/icons/hicolor/scalable/apps/loadtimer.svg"
    [[ -s "$file" ]] || e2e_fail "no scalable icon"
    info=$(file -b "$file")
    [[ "$info" == "SVG Scalable Vector Graphics image"* ]] || e2e_fail "the scalable icon is $info"
    grep -q ' viewBox="0 0 32 32" ' "$file" || e2e_fail "the scalable icon is not drawn on the 32-pixel grid"
}

# host_debian_mirror: the first archive of the host's own apt sources that serves bookworm,
# in the one-line form (sources.list, *.list) or the deb822 form (*.sources).
host_debian_mirror() {
    local file
    {
        for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
            [[ -f "$file" ]] || continue
            awk '$1 == "deb" {
                    i = 2
                    if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
                    if ($(i + 1) == "bookworm") print $i
                }' "$file"
        done
        for file in /etc/apt/sources.list.d/*.sources; do
            [[ -f "$file" ]] || continue
            awk 'BEGIN { RS = ""; FS = "\n" }
                {
                    types = uris = suites = ""; enabled = "yes"; key = ""
                    for (i = 1; i <= NF; i++) {
                        line = $i
                        if (line ~ /^#/) continue
                        if (match(line, /^[A-Za-z-]+:/)) {
                            key = tolower(substr(line, 1, RLENGTH - 1)); value = substr(line, RLENGTH + 1)
                        } else value = line
                        if (key == "types") types = types " " value
                        else if (key == "uris") uris = uris " " value
                        else if (key == "suites") suites = suites " " value
                        else if (key == "enabled") enabled = value
                    }
                    if (enabled ~ /[Nn][Oo]/) next
                    if ((types " ") ~ / deb / && (suites " ") ~ / bookworm /) { split(uris, u, " "); print u[1] }
                }' "$file"
        done
    } | head -n 1
}

# The throwaway Debian 12 root, outside the scenario's folder: it is removed only once nothing
# is mounted in it any more.
ROOT= ROOT_USER=tester ROOT_UID= ROOT_GID=
ROOT_MOUNTS=()

# in_root COMMAND...: runs COMMAND as root inside the Debian root, with a plain environment.
in_root() {
    chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

root_mount() { # TARGET (inside the root) MOUNT-ARGUMENTS...
    local target="$ROOT$1"
    shift
    mkdir -p "$target"
    mount "$@" "$target" || e2e_fail "cannot mount $* on $target"
    ROOT_MOUNTS+=("$target")
}

# remove_root: ends what still runs inside the root, unmounts what was mounted in it, and
# removes it; leaves it, and says so, when something stays mounted.
remove_root() {
    [[ -n "$ROOT" && -d "$ROOT" ]] || return 0
    local proc pid i
    for proc in /proc/[0-9]*; do
        [[ "$(readlink "$proc/root" 2>/dev/null)" == "$ROOT" ]] || continue
        pid=${proc#/proc/}
        kill -KILL "$pid" 2>/dev/null || true
    done
    for ((i = ${#ROOT_MOUNTS[@]} - 1; i >= 0; i--)); do
        umount "${ROOT_MOUNTS[i]}" 2>/dev/null || umount -l "${ROOT_MOUNTS[i]}" || true
    done
    if findmnt -rn -o TARGET | grep -q "^$ROOT/"; then
        e2e_log "still mounted in $ROOT, left in place: $(findmnt -rn -o TARGET | grep "^$ROOT/" | tr '\n' ' ')"
        return 1
    fi
    rm -rf --one-file-system "$ROOT"
}

# make_root: a minimal Debian 12 root (debootstrap minbase) from the host's own mirror, with
# /proc, the X server's sockets (read-only), no service started by a package, and an ordinary
# user ROOT_USER.
make_root() {
    command -v debootstrap >/dev/null || e2e_fail "debootstrap is not installed (./test.sh installs it)"
    local mirror started=$SECONDS
    mirror=$(host_debian_mirror)
    [[ -n "$mirror" ]] || e2e_fail "the host's apt sources name no archive that serves bookworm"
    ROOT=$(mktemp -d "${TMPDIR:-/tmp}/loadtimer-debian-root.XXXXXX")
    chmod 755 "$ROOT" # the root folder of a system, which its users pass through
    e2e_log "making a Debian 12 root in $ROOT from $mirror"
    debootstrap --variant=minbase bookworm "$ROOT" "$mirror" >"$E2E_SCENARIO_TMP/debootstrap.log" 2>&1 ||
        e2e_fail "debootstrap could not make a Debian 12 root from $mirror (is the mirror reachable?):"$'\n'"$(tail -n 15 "$E2E_SCENARIO_TMP/debootstrap.log")"
    e2e_log "the root took $((SECONDS - started)) s to make"
    printf '#!/bin/sh\nexit 101\n' >"$ROOT/usr/sbin/policy-rc.d"
    chmod 755 "$ROOT/usr/sbin/policy-rc.d"
    root_mount /proc -t proc proc
    root_mount /tmp/.X11-unix --bind /tmp/.X11-unix
    mount -o remount,bind,ro "$ROOT/tmp/.X11-unix" || e2e_fail "cannot make the X sockets read-only in the root"
    in_root useradd --create-home --user-group --shell /bin/sh "$ROOT_USER" || e2e_fail "cannot add the user $ROOT_USER"
    ROOT_UID=$(in_root id -u "$ROOT_USER")
    ROOT_GID=$(in_root id -g "$ROOT_USER")
}

# install_in_root DEB: apt-get installs the package file with what it depends on, and no more:
# a library, plugin or font it forgets to name is missing when the program runs.
install_in_root() {
    local name started=$SECONDS
    name=$(basename "$1")
    cp "$1" "$ROOT/tmp/$name"
    in_root apt-get update -q >"$E2E_SCENARIO_TMP/apt-update.log" 2>&1 ||
        e2e_fail "apt-get update in the root failed: $(tail -n 15 "$E2E_SCENARIO_TMP/apt-update.log")"
    in_root apt-get install -y -q --no-install-recommends "/tmp/$name" >"$E2E_SCENARIO_TMP/apt-install.log" 2>&1 ||
        e2e_fail "apt-get install ./$name in the root failed: $(tail -n 25 "$E2E_SCENARIO_TMP/apt-install.log")"
    e2e_log "installed $name in the root in $((SECONDS - started)) s"
}

# start_in_root DIR [VARIABLE=VALUE...]: starts /usr/bin/loadtimer inside the root as the
# ordinary user, with DIR (inside the root) as its current folder, on the scenario's X server.
# Each program in the chain execs the next, so E2E_PID is the program's own process.
start_in_root() {
    local dir=$1
    shift
    E2E_PROGRAM_LOG="$E2E_SCENARIO_TMP/program-$((${#E2E_PIDS[@]} + 1)).log"
    chroot --userspec="$ROOT_UID:$ROOT_GID" --groups="$ROOT_GID" "$ROOT" /usr/bin/env -i \
        PATH=/usr/bin:/bin HOME="/home/$ROOT_USER" USER="$ROOT_USER" LOGNAME="$ROOT_USER" \
        DISPLAY="$DISPLAY" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$@" \
        /bin/sh -c 'cd "$1" && exec /usr/bin/loadtimer' loadtimer "$dir" >"$E2E_PROGRAM_LOG" 2>&1 &
    E2E_PID=$!
    E2E_PIDS+=("$E2E_PID")
    e2e_log "started /usr/bin/loadtimer (pid $E2E_PID) as $ROOT_USER in the root's $dir"
}

# reload_in_root: presses "非同步"; the report of the completed load is checked by
# check_report_in_state_home.
reload_in_root() {
    # shellcheck disable=SC2086 # "X Y"
    e2e_click "$E2E_WINDOW" $E2E_BUTTON2_CENTRE
}

# check_report_in_state_home FIRST BEFORE: after a reload of the installed program the report is the
# user's ~/.local/state/loadtimer/1.txt, /usr/bin holds none, and the first time (FIRST=1) an
# information box says where it went, dismissed with Return. BEFORE is the report's time of
# change before the load (`stat -c %y`, or empty): the report checked is this load's.
check_report_in_state_home() {
    local report="$ROOT/home/$ROOT_USER/.local/state/loadtimer/1.txt" text before=$2
    if (($1)); then
        local main=$E2E_WINDOW box
        e2e_wait_any "$E2E_PID" 120 "$E2E_APP_TITLE" || e2e_fail "no box says where the report went"
        box=$E2E_WINDOW
        E2E_WINDOW=$main
        text=$(e2e_box_text "$box") || e2e_fail "the box about the report went by itself"
        e2e_expect_eq "$text" "The load time was written to /home/$ROOT_USER/.local/state/loadtimer/1.txt, because the program's folder /usr/bin is not yours to write into." "the box about the report"
        e2e_key "$box" Return
        e2e_wait_window_gone "$box"
    fi
    e2e_wait_for 120 "the report of this load appears in ~/.local/state/loadtimer" \
        eval '[[ -s "$report" && "$(stat -c %y "$report")" != "$before" ]]'
    [[ "$(stat -c %u "$report")" == "$ROOT_UID" ]] || e2e_fail "the report is not the user's own file"
    e2e_check_report "$report"
    [[ ! -e "$ROOT/usr/bin/1.txt" ]] || e2e_fail "the program wrote into /usr/bin as $ROOT_USER"
}

# check_chinese_messages: under a Simplified Chinese locale, the box of a folder without 1.mdb
# speaks Chinese.
check_chinese_messages() {
    local dir="/home/$ROOT_USER/empty" text
    # A Chinese user's system has the locale: the system's reasons come in Chinese too.
    in_root apt-get install -y -q --no-install-recommends locales >"$E2E_SCENARIO_TMP/apt-locales.log" 2>&1 ||
        e2e_fail "apt-get install locales in the root failed: $(tail -n 15 "$E2E_SCENARIO_TMP/apt-locales.log")"
    in_root localedef -i zh_CN -f UTF-8 zh_CN.UTF-8 || e2e_fail "cannot make the locale zh_CN.UTF-8 in the root"
    install -d -o "$ROOT_UID" -g "$ROOT_GID" "$ROOT$dir"
    start_in_root "$dir" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
    e2e_wait_any "$E2E_PID" "$E2E_TIMEOUT" "$E2E_APP_TITLE" || e2e_fail "no box for the missing 1.mdb"
    text=$(e2e_box_text "$E2E_WINDOW") || e2e_fail "the box for the missing 1.mdb went by itself"
    e2e_expect_eq "$text" "无法打开 $dir/1.mdb：没有那个文件或目录。程序打开的是启动时所在文件夹 $dir 中的 1.mdb。" \
        "the box under zh_CN.UTF-8"
    e2e_screenshot_window "$E2E_WINDOW" "$E2E_OUT/$E2E_SCENARIO-chinese.png"
    e2e_dismiss_boxes "$E2E_PID" "$E2E_APP_TITLE" 3
    e2e_wait_main "$E2E_PID"
    e2e_close_and_wait "$E2E_WINDOW" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code of the installed program under zh_CN.UTF-8"
}

# run_in_root DIR ROWS NAME: the installed program, as the ordinary user, on the file DIR/1.mdb.
run_in_root() {
    start_in_root "$1"
    e2e_wait_main "$E2E_PID" 60
    e2e_wait_title "$E2E_WINDOW" "$(e2e_count_caption "$2")"
    local before
    before=$(stat -c %y "$ROOT/home/$ROOT_USER/.local/state/loadtimer/1.txt" 2>/dev/null || true)
    reload_in_root
    check_report_in_state_home "$([[ $3 == jet ]] && echo 1 || echo 0)" "$before"
    e2e_screenshot_window "$E2E_WINDOW" "$E2E_OUT/$E2E_SCENARIO-$3.png"
    e2e_close_and_wait "$E2E_WINDOW" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code of the installed program on the $3 file"
}

# check_manual_in_root: man, installed after the program, finds its page and shows it.
check_manual_in_root() {
    in_root apt-get install -y -q --no-install-recommends man-db >"$E2E_SCENARIO_TMP/apt-man.log" 2>&1 ||
        e2e_fail "apt-get install man-db in the root failed: $(tail -n 15 "$E2E_SCENARIO_TMP/apt-man.log")"
    e2e_expect_eq "$(in_root man -w loadtimer)" /usr/share/man/man1/loadtimer.1.gz "the page man finds in the root"
    in_root env MANWIDTH=80 man loadtimer 2>/dev/null | grep -q 'loadtimer \[-iconic|-maximized\]' ||
        e2e_fail "man in the root shows no synopsis of loadtimer"
}

scenario_debian_package() {
    local out unpacked deb dbgsym started=$SECONDS
    trap 'e2e_teardown; remove_root' EXIT
    out=$(e2e_tmpdir)
    (cd "$E2E_BUILD" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || e2e_fail "cpack failed: $(cat "$out/cpack.log")"
    deb=$(echo "$out"/loadtimer_*_*.deb)
    dbgsym=$(echo "$out"/loadtimer-dbgsym_*_*.ddeb)
    [[ -f "$deb" ]] || e2e_fail "cpack made no package"
    [[ -f "$dbgsym" ]] || e2e_fail "cpack made no debug symbols package: $(ls "$out")"
    check_control "$deb"
    dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || e2e_fail "the package depends on no Qt library: $(dpkg-deb -f "$deb" Depends)"
    check_lintian "$deb" "$dbgsym"
    unpacked=$(e2e_tmpdir)
    dpkg-deb -x "$deb" "$unpacked"
    check_runpath "$unpacked/usr"
    check_manual "$unpacked/usr"
    check_debian_docs "$unpacked/usr"
    check_stripped "$unpacked/usr"
    check_dbgsym "$deb" "$dbgsym" "$unpacked"
    check_metainfo "$unpacked/usr" "${E2E_DEB_VERSION%-*}"
    check_icons "$unpacked/usr"

    make_root
    install_in_root "$deb"
    local jet="/home/$ROOT_USER/jet" sqlite="/home/$ROOT_USER/sqlite"
    install -d -o "$ROOT_UID" -g "$ROOT_GID" "$ROOT$jet" "$ROOT$sqlite"
    install -o "$ROOT_UID" -g "$ROOT_GID" -m 644 "$JET_FILE" "$ROOT$jet/1.mdb"
    "$E2E_SAMPLE_DB" "$ROOT$sqlite/1.mdb" --rows 1500 >/dev/null
    chown "$ROOT_UID:$ROOT_GID" "$ROOT$sqlite/1.mdb"
    run_in_root "$jet" 2 jet
    run_in_root "$sqlite" 1500 sqlite
    check_chinese_messages
    check_manual_in_root
    e2e_log "the package scenario took $((SECONDS - started)) s"
}

e2e_main "$@"
