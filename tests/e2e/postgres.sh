#!/usr/bin/env bash
# The program built with a stored connection string that names a PostgreSQL server
# (the loadtimer-pg-e2e target: "Data Source=service=loadtimer-e2e"), against the
# throwaway test server of the pg_server fixture: the row count in the caption, both
# reload buttons, and the load-time report next to the program file.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/mainwindow.sh"

readonly ROWS=20000

pg_sql() { # DATABASE SQL: runs the statements, prints the values
    PGOPTIONS='-c client_min_messages=warning' psql -X -q -A -t -v ON_ERROR_STOP=1 -h "$PG_SOCKET_DIR" -U loadtimer -d "$1" -c "$2"
}

# A database of the scenario's own, and the libpq service that the stored connection
# string names (libpq reads the service file that PGSERVICEFILE points at).
setup_server() {
    local state="$E2E_BUILD/pg-test-server.dir"
    [[ -s "$state" ]] || e2e_fail "no test server runs ($state is missing; ctest's pg_server fixture starts it)"
    PG_SOCKET_DIR=$(cat "$state")
    pg_sql postgres "drop database if exists loadtimer_e2e with (force)" >/dev/null
    pg_sql postgres "create database loadtimer_e2e" >/dev/null
    pg_sql loadtimer_e2e "create table Table1 (ID serial primary key, Name text, Amount numeric(10,2), Joined date);
        insert into Table1 (Name, Amount, Joined)
        select 'name ' || g, g / 100.0, date '2020-01-01' + g % 1000 from generate_series(1, $ROWS) g" >/dev/null
    export PGSERVICEFILE="$E2E_SCENARIO_TMP/pg_service.conf"
    printf '[loadtimer-e2e]\nhost=%s\ndbname=loadtimer_e2e\nuser=loadtimer\n' "$PG_SOCKET_DIR" >"$PGSERVICEFILE"
}


scenario_server_count_and_reloads() {
    local dir main
    setup_server
    rm -f "$(e2e_report_file)"
    dir=$(e2e_tmpdir) # no 1.mdb anywhere: everything comes from the server
    e2e_start_program "$dir"

    e2e_wait_main_without_error "$E2E_PID" "$E2E_TIMEOUT" "an error box came up (is the server reached?)"
    main=$E2E_WINDOW
    e2e_wait_title "$main" "$(e2e_count_caption "$ROWS")" 10
    e2e_screenshot_window "$main" "$E2E_OUT/postgres-started.png"

    local centre
    for centre in "$E2E_BUTTON1_CENTRE" "$E2E_BUTTON2_CENTRE"; do
        e2e_press_and_wait_for_report "$main" "$centre"
    done
    e2e_screenshot_window "$main" "$E2E_OUT/postgres-reloaded.png"

    e2e_close_and_wait "$main" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
    pg_sql postgres "drop database loadtimer_e2e with (force)" >/dev/null
}

E2E_PROGRAM=${E2E_PROGRAM:-$(cd "$1" && pwd)/pg-e2e/loadtimer}
e2e_main "$@"
