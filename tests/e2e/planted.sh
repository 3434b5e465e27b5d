#!/usr/bin/env bash
# Libraries come from the system only. The program runs in the data folder (the README's
# `cd ~/orders && .../loadtimer`), so a library placed beside 1.mdb under the name of one the
# program or its Jet reader loads (libsqlite3.so.0, libmdb.so.3) must not be the one loaded.
# Each planted library writes a mark from its constructor and then goes on as the real one, as
# a hostile copy would, so that the program runs as usual either way.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/mainwindow.sh"

readonly JET_FILE="$(dirname "${BASH_SOURCE[0]}")/../data/jet/testV2000.mdb"

# plant DIR SONAME BINARY MARKS: writes DIR/SONAME, a library that appends SONAME to the file
# MARKS when it is loaded, then loads the library of that name that BINARY really uses.
plant() {
    local dir=$1 soname=$2 binary=$3 marks=$4 real
    real=$(cd / && ldd "$binary" | awk -v name="$soname" '$1 == name { print $3 }')
    [[ "$real" == /* ]] || e2e_fail "$binary does not load $soname"
    cat >"$E2E_SCENARIO_TMP/planted.c" <<'C'
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void planted(void)
{
    int fd = open(MARK_FILE, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        (void)!write(fd, MARK_NAME "\n", sizeof MARK_NAME);
        close(fd);
    }
    dlopen(REAL_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
}
C
    cc -shared -fPIC -o "$dir/$soname" -DMARK_FILE="\"$marks\"" -DMARK_NAME="\"$soname\"" \
        -DREAL_LIBRARY="\"$real\"" "$E2E_SCENARIO_TMP/planted.c" -ldl ||
        e2e_fail "cannot build the planted $soname"
    # The library does leave its mark where it is loaded (else the test below proves nothing).
    LD_PRELOAD="$dir/$soname" /bin/true
    grep -qx "$soname" "$marks" 2>/dev/null || e2e_fail "the planted $soname leaves no mark when loaded"
    rm -f "$marks"
}

scenario_library_beside_database_not_loaded() {
    local dir marks
    [[ -r "$JET_FILE" ]] || e2e_fail "the Jet test file is missing: $JET_FILE"
    dir=$(e2e_tmpdir)
    cp "$JET_FILE" "$dir/1.mdb"
    marks="$E2E_SCENARIO_TMP/marks"
    plant "$dir" libsqlite3.so.0 "$E2E_PROGRAM" "$marks"
    plant "$dir" libmdb.so.3 "$(dirname "$E2E_PROGRAM")/loadtimer-jet-reader" "$marks"

    e2e_start_program "$dir"
    # The Jet file's two rows in the caption: the reader process has read the file, so both the
    # program and its reader have run. The marks are looked at first, whatever came up.
    local main= caption= deadline
    if e2e_wait_any "$E2E_PID" "$E2E_TIMEOUT" "$E2E_APP_TITLE" Form1 "共有2 笔数据"; then
        main=$E2E_WINDOW
        deadline=$((SECONDS + 10))
        until caption=$(e2e_window_title "$main"); [[ "$caption" == "$(e2e_count_caption 2)" ]] || ((SECONDS >= deadline)); do
            sleep 0.05
        done
    fi
    no_marks "$marks"
    [[ -n "$main" && "$caption" == "$(e2e_count_caption 2)" ]] ||
        e2e_fail "the main window with the Jet file's 2 rows did not appear (caption '$caption')"
    e2e_close_and_wait "$main" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
    no_marks "$marks"
}

no_marks() { # MARKS
    [[ ! -e "$1" ]] || e2e_fail "libraries planted beside 1.mdb ran inside the program: $(sort -u "$1" | tr '\n' ' ')"
}

e2e_main "$@"
