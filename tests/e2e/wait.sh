#!/usr/bin/env bash
# A database that keeps the program busy: the real program on a 1.mdb whose Table1 never
# ends (a view over an endless recursive query). The open at start-up shows the wait box
# before the window exists, the user gives up with the keyboard, and the program goes on
# with an empty window; the row count at the first activation is given up the same way.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/mainwindow.sh"

# The processor time the process has used, in clock ticks (user and system).
cpu_ticks() { # PID
    local stat
    stat=$(cat "/proc/$1/stat") || e2e_fail "the program has ended"
    stat=${stat##*) }
    read -r -a fields <<<"$stat"
    echo $((fields[11] + fields[12]))
}

# Whether the process is at work: its processor time grows within half a second.
busy() { # PID
    local before
    before=$(cpu_ticks "$1")
    sleep 0.5
    (($(cpu_ticks "$1") > before))
}

# Gives up the wait box that process PID shows (it must be at work meanwhile), then answers
# the box that says what was stopped; the program is idle afterwards. With "alone", no
# main window may be on the screen while the wait box is.
give_up_the_wait() { # PID WHAT SHOT [alone]
    local box
    e2e_wait_any "$1" "$E2E_TIMEOUT" "$E2E_APP_TITLE" || e2e_fail "no wait box while $2"
    box=$E2E_WINDOW
    busy "$1" || e2e_fail "the program is idle while the box for $2 is up"
    if [[ "${4:-}" == alone && -n "$(e2e_main_windows "$1")" ]]; then
        e2e_fail "the main window is up while $2"
    fi
    e2e_screenshot_window "$box" "$3"
    e2e_key "$box" Return
    e2e_wait_window_gone "$box"
    e2e_wait_any "$1" "$E2E_TIMEOUT" "$E2E_APP_TITLE" || e2e_fail "no box said that $2 was stopped"
    box=$E2E_WINDOW
    busy "$1" && e2e_fail "the program still works after $2 was given up"
    e2e_key "$box" Return
    e2e_wait_window_gone "$box"
}

scenario_startup_that_never_ends() {
    local dir main
    dir=$(e2e_tmpdir)
    sqlite3 "$dir/1.mdb" "create view Table1 as with recursive n(ID) as (select 1 union all select ID + 1 from n)
        select ID, 'name-' || ID as Name from n;" || e2e_fail "sqlite3 failed"
    e2e_start_program "$dir"

    give_up_the_wait "$E2E_PID" "the table is read at start-up" "$E2E_OUT/wait-startup.png" alone
    e2e_wait_main "$E2E_PID"
    main=$E2E_WINDOW
    give_up_the_wait "$E2E_PID" "the rows are counted" "$E2E_OUT/wait-count.png"
    e2e_expect_eq "$(e2e_window_title "$main")" Form1 "caption"
    e2e_screenshot_window "$main" "$E2E_OUT/wait-empty-window.png"

    e2e_close_and_wait "$main" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

e2e_main "$@"
