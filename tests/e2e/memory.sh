#!/usr/bin/env bash
# A table larger than the memory the program may have (its address space limited with
# prlimit --as): the load stops with a box that names the file, the table and how far it
# got, at the start-up and at a reload, the rows read are let go, and the program goes on.
#
# The limit is the program's own peak on a small table (its window up, and for a reload one
# reload done, which adds the fetch thread's stack and heap), plus a margin far below what
# the large table needs: measured in the scenario, so that it holds on any machine and build.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/mainwindow.sh"

# A sanitizer's build reserves terabytes of address space for the sanitizer's own shadow
# memory at the start: no limit leaves the program room to start, so these scenarios are
# skipped there (ctest takes 77 for a skip). Its shortages are tested by the unit test
# tst_outofmemory, whose hook does not depend on the address space.
if grep -Eq '^LOADTIMER_SANITIZE:STRING=.+' "${1:-.}/CMakeCache.txt" 2>/dev/null; then
    echo "skipped: a sanitizer build cannot run under an address-space limit"
    exit 77
fi

# glibc gives each thread that allocates a heap of its own and reserves 64 MiB of address
# space for it, most of it never used: the small table's peak would count those reservations,
# and under the limit the rows would take their place, so the large table would fit. One heap
# for all threads makes the peak what the program needs.
export MALLOC_ARENA_MAX=1

readonly MARGIN_MIB=96
readonly LARGE_ROWS=5000000 # about 310 MiB of rows in the program: three times the margin
readonly FITTING_ROWS=500000 # about 31 MiB

status_kib() { # PID FIELD: a field of /proc/PID/status, in KiB
    awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status"
}

# measure_base RELOAD: the program's peak address space on a table of 1,000 rows, after one
# reload when RELOAD is 1; sets BASE_KIB.
measure_base() {
    local dir main
    dir=$(e2e_tmpdir)
    "$E2E_SAMPLE_DB" "$dir/1.mdb" --rows 1000 >/dev/null || e2e_fail "make-sample-db failed"
    e2e_start_program "$dir"
    e2e_wait_main "$E2E_PID" 60
    main=$E2E_WINDOW
    e2e_wait_title "$main" "$(e2e_count_caption 1000)"
    if (($1)); then
        e2e_press_and_wait_for_report "$main" "$E2E_BUTTON2_CENTRE"
    fi
    BASE_KIB=$(status_kib "$E2E_PID" VmPeak)
    e2e_close_and_wait "$main" "$E2E_PID"
    e2e_log "peak address space on a small table: $((BASE_KIB / 1024)) MiB"
}

# start_limited DIR: the program in DIR with its address space limited to BASE_KIB plus the
# margin; sets E2E_PID.
start_limited() {
    local dir=$1 limit=$(((BASE_KIB + MARGIN_MIB * 1024) * 1024))
    E2E_PROGRAM_LOG="$E2E_SCENARIO_TMP/program-$((${#E2E_PIDS[@]} + 1)).log"
    (cd "$dir" && exec prlimit --as="$limit" -- "$E2E_PROGRAM") >"$E2E_PROGRAM_LOG" 2>&1 &
    E2E_PID=$!
    E2E_PIDS+=("$E2E_PID")
    e2e_log "started $(basename "$E2E_PROGRAM") (pid $E2E_PID) in $dir, address space $((limit >> 20)) MiB"
}

# expect_stop_box TIMEOUT: waits for the program's box, checks that it says that the load of
# Table1 from 1.mdb stopped for want of memory and how far it got, and dismisses it. The wait
# box of a long load may come first: it goes by itself when the load stops.
expect_stop_box() {
    local box text
    while :; do
        e2e_wait_any "$E2E_PID" "$1" "$E2E_APP_TITLE" || e2e_fail "no box said that the load stopped"
        box=$E2E_WINDOW
        # The wait box of the long load may go by itself as it is read: then the next box.
        text=$(e2e_box_text "$box") || { e2e_wait_window_gone "$box" "$1"; continue; }
        e2e_log "the box says: $text"
        [[ "$text" == "Waiting for "* ]] || break
        e2e_wait_window_gone "$box" "$1"
    done
    grep -Eq '^The load of Table1 stopped after [0-9][0-9,]* rows: /.+/1\.mdb: not enough memory\.$' <<<"$text" ||
        e2e_fail "the box does not say what stopped and where: $text"
    e2e_key "$box" Return
    e2e_wait_window_gone "$box"
}

# The start-up's open of a table that does not fit: the box before the window, then the
# window, whose row count (which needs no rows in memory) still runs.
scenario_startup_out_of_memory() {
    local dir main
    measure_base 0
    dir=$(e2e_tmpdir)
    "$E2E_SAMPLE_DB" "$dir/1.mdb" --rows "$LARGE_ROWS" >/dev/null || e2e_fail "make-sample-db failed"
    start_limited "$dir"
    expect_stop_box 60
    e2e_wait_main "$E2E_PID" 30
    main=$E2E_WINDOW
    e2e_wait_title "$main" "$(e2e_count_caption "$LARGE_ROWS")"
    if e2e_wait_any "$E2E_PID" 2 "$E2E_APP_TITLE"; then
        e2e_fail "another box came up"
    fi
    e2e_close_and_wait "$main" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

# A table that fit at the start-up has grown past the limit when the reload (非同步) reads it:
# the background fetch stops, the rows it read are given back, and the program goes on.
scenario_reload_out_of_memory() {
    local dir main loaded after
    measure_base 1
    dir=$(e2e_tmpdir)
    "$E2E_SAMPLE_DB" "$dir/1.mdb" --rows "$FITTING_ROWS" >/dev/null || e2e_fail "make-sample-db failed"
    "$E2E_SAMPLE_DB" "$dir/large.db" --rows "$LARGE_ROWS" >/dev/null || e2e_fail "make-sample-db failed"
    start_limited "$dir"
    e2e_wait_main "$E2E_PID" 60
    main=$E2E_WINDOW
    e2e_wait_title "$main" "$(e2e_count_caption "$FITTING_ROWS")"
    [[ -z "$(e2e_visible_windows "$E2E_APP_TITLE" "$E2E_PID")" ]] || e2e_fail "an error box came up at the start"
    loaded=$(status_kib "$E2E_PID" VmRSS)

    # Another program puts the larger table in the file's place; the reload reads it.
    mv "$dir/large.db" "$dir/1.mdb"
    rm -f "$(e2e_report_file)"
    # shellcheck disable=SC2086 # "X Y"
    e2e_click "$main" $E2E_BUTTON2_CENTRE
    expect_stop_box 60
    after=$(status_kib "$E2E_PID" VmRSS)
    e2e_log "resident memory: $((loaded / 1024)) MiB with the first table, $((after / 1024)) MiB after the stop"
    ((after < loaded)) || e2e_fail "the rows of the stopped load were kept ($((after / 1024)) MiB resident)"
    [[ ! -e "$(e2e_report_file)" ]] || e2e_fail "a stopped load wrote a load time"
    e2e_close_and_wait "$main" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

e2e_main "$@"
