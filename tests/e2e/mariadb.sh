#!/usr/bin/env bash
# The program built with a stored connection string that names a MariaDB server through ODBC
# (the loadtimer-odbc-e2e target: "Provider=MSDASQL;Data Source=loadtimer-mariadb;
# Database=loadtimer_e2e"), against the throwaway test server: the row count and both reloads,
# an edit that lands in the server, a row another session holds locked, and the faults of a
# server: a connection it ended, a server killed during a reload, one that stops answering.
#
# The scenarios that kill or stop the server start one of their own with the same script as the
# fixture's (tests/odbc/mariadb-test-server.sh); the others use the fixture's server. Where
# MariaDB or its ODBC driver is not installed, they are skipped (77) with the reason.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/mainwindow.sh"

readonly DB=loadtimer_e2e
# How messages and the wait box name the data source: the database on the DSN.
readonly SOURCE="loadtimer_e2e on loadtimer-mariadb"
SERVER_SCRIPT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../odbc" && pwd)/mariadb-test-server.sh"
readonly SERVER_SCRIPT

e2e_skip() { # REASON
    e2e_log "SKIP: $*"
    exit 77
}

mdb() { # [CLIENT OPTION...]: the mariadb client on the scenario's server, as loadtimer
    mariadb --no-defaults -S "$MDB_SOCKET" -u loadtimer -N -B "$@"
}

mdb_sql() { # SQL: runs the statements in the scenario's database, prints the values
    mdb -D "$DB" -e "$1"
}

# use_server FOLDER: the server whose folder (the script's) is FOLDER, for the client and for the
# program's driver manager (its odbcinst.ini and odbc.ini, with the DSN loadtimer-mariadb).
use_server() {
    MDB_SOCKET="$1/mysqld.sock"
    MDB_SERVER_PID=$(cat "$1/server.pid" 2>/dev/null || true)
    export ODBCSYSINI="$1" ODBCINI="$1/odbc.ini"
}

# The fixture's server (ctest's mariadb_server fixture starts it).
use_shared_server() {
    local state="$E2E_BUILD/mariadb-test-server.dir"
    [[ -s "$state" ]] || e2e_skip "no MariaDB test server runs ($state is missing: ctest's" \
        "mariadb_server fixture starts it where mariadb-server and odbc-mariadb are installed)"
    use_server "$(cat "$state")"
}

# A server of the scenario's own, to be killed or stopped; removed when the scenario ends.
use_private_server() {
    local state="$E2E_SCENARIO_TMP/mariadb.state" log="$E2E_SCENARIO_TMP/mariadb-start.log"
    e2e_at_teardown stop_private_server "$state"
    bash "$SERVER_SCRIPT" start "$state" >"$log" 2>&1 || e2e_fail "the MariaDB server did not start: $(cat "$log")"
    [[ -s "$state" ]] || e2e_skip "$(cat "$log")"
    use_server "$(cat "$state")"
    [[ -n "$MDB_SERVER_PID" ]] || e2e_fail "the private server wrote no pid file"
}

stop_private_server() { # STATE
    [[ -s "$1" ]] || return 0
    # A stopped server takes no request to end: it is let go on first.
    kill -CONT "$(cat "$(cat "$1")/server.pid" 2>/dev/null)" 2>/dev/null || true
    bash "$SERVER_SCRIPT" stop "$1"
}

# make_table ROWS [NAME_WIDTH]: the scenario's database made anew with a Table1 of ROWS rows;
# each Name is "name N" padded to NAME_WIDTH characters (a wider row takes the driver longer).
make_table() {
    local rows=$1 width=${2:-0}
    mdb -e "drop database if exists $DB; create database $DB character set utf8mb4 collate utf8mb4_bin" ||
        e2e_fail "the database $DB could not be made"
    mdb_sql "create table Table1 (ID int primary key, Name varchar(250), Amount decimal(10,2), Joined date);
        insert into Table1 select seq, rpad(concat('name ', seq), greatest($width, length(concat('name ', seq))), '.'),
            seq / 100, date '2020-01-01' + interval seq % 1000 day from seq_1_to_$rows" ||
        e2e_fail "the table of $rows rows could not be made"
}

# start_and_count ROWS: the program in an empty folder (everything comes from the server), its
# main window without an error box, and the caption's count of ROWS. Sets MAIN.
start_and_count() {
    local dir
    dir=$(e2e_tmpdir)
    e2e_start_program "$dir"
    e2e_wait_main_without_error "$E2E_PID" 60 "an error box came up (is the server reached?)"
    MAIN=$E2E_WINDOW
    e2e_wait_title "$MAIN" "$(e2e_count_caption "$1")" 20
}

# The current cell in the first row's Name (the grid at 7,14 in the client area: a title row,
# then the rows; a click near the left of the first row makes its first column, ID, current).
to_first_name() {
    e2e_click "$MAIN" 47 44
    e2e_key "$MAIN" Home
    e2e_key "$MAIN" Tab
}

press() { # CENTRE: clicks the button at CENTRE ("X Y") of the main window
    # shellcheck disable=SC2086 # "X Y"
    e2e_click "$MAIN" $1
}

first_name() { mdb_sql "select Name from Table1 where ID = 1"; }

# next_box TIMEOUT: waits for a box of the program that is not the wait box (which may come and go
# first) and sets BOX and BOX_TEXT to it and its text. Fails when none comes.
next_box() {
    local deadline=$((SECONDS + $1)) text
    while :; do
        if e2e_wait_any "$E2E_PID" "$((deadline > SECONDS ? deadline - SECONDS : 1))" "$E2E_APP_TITLE"; then
            if text=$(e2e_box_text "$E2E_WINDOW") && [[ "$text" != "Waiting for "* ]]; then
                BOX=$E2E_WINDOW BOX_TEXT=$text
                return 0
            fi
        fi
        e2e_running "$E2E_PID" || e2e_fail "the program ended while a box was awaited"
        ((SECONDS < deadline)) || e2e_fail "no box of the program within $1 s"
        sleep 0.05
    done
}

# Waits until no other session runs a statement in the scenario's database, and none has for half
# a second: a write left on a connection that was given up has ended.
wait_idle() {
    local idle=0 deadline=$((SECONDS + 15))
    while ((idle < 5)); do
        ((SECONDS < deadline)) || e2e_fail "statements still run in $DB after 15 s"
        if [[ $(mdb -e "select count(*) from information_schema.processlist where db = '$DB'
                and command = 'Query' and id <> connection_id()") == 0 ]]; then
            idle=$((idle + 1))
        else
            idle=0
        fi
        sleep 0.1
    done
}

expect_no_box() { # WHAT
    if e2e_wait_any "$E2E_PID" 1 "$E2E_APP_TITLE"; then
        e2e_fail "a box came up $1: $(e2e_box_text "$E2E_WINDOW" || true)"
    fi
}

dismiss() { # ID: answers the box with the keyboard
    e2e_key "$1" Return
    e2e_wait_window_gone "$1"
}

# wait_box TIMEOUT WANT: waits for the wait box, whose text must be WANT; sets BOX.
wait_box() {
    local text
    e2e_wait_any "$E2E_PID" "$1" "$E2E_APP_TITLE" || e2e_fail "no wait box within $1 s (wanted '$2')"
    BOX=$E2E_WINDOW
    text=$(e2e_box_text "$BOX") || e2e_fail "the wait box went by itself (wanted '$2')"
    e2e_expect_eq "$text" "$2" "the wait box"
}

# give_up WHAT: presses the wait box's give-up button (Esc), which must free the window at once:
# the box that says what was stopped comes within three seconds (the program gives a driver that
# does not stop one second). Sets BOX and BOX_TEXT.
give_up() {
    local started took
    e2e_key "$BOX" Escape
    started=$EPOCHREALTIME
    e2e_wait_window_gone "$BOX" 5
    e2e_wait_any "$E2E_PID" 5 "$E2E_APP_TITLE" || e2e_fail "no box after giving up $1"
    took=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
    e2e_log "giving up $1: the box came after $took s"
    awk -v t="$took" 'BEGIN { exit !(t <= 3) }' || e2e_fail "giving up $1 took $took s"
    next_box 5
}

# The window answers: its caption can be read and the count caption is still there.
expect_responsive() { # ROWS
    e2e_running "$E2E_PID" || e2e_fail "the program ended"
    e2e_wait_title "$MAIN" "$(e2e_count_caption "$1")" 5
}

close_and_expect_exit_0() {
    e2e_close_and_wait "$MAIN" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

# ---- the scenarios --------------------------------------------------------------------

scenario_odbc_count_and_reloads() {
    local centre
    use_shared_server
    make_table 20000
    rm -f "$(e2e_report_file)"
    start_and_count 20000
    e2e_screenshot_window "$MAIN" "$E2E_OUT/mariadb-started.png"
    for centre in "$E2E_BUTTON1_CENTRE" "$E2E_BUTTON2_CENTRE"; do
        e2e_press_and_wait_for_report "$MAIN" "$centre"
    done
    e2e_screenshot_window "$MAIN" "$E2E_OUT/mariadb-reloaded.png"
    close_and_expect_exit_0
}

# A value typed into the grid is in the server once the row is left, and stays there through a
# reload (which reads it back) and the close.
scenario_odbc_edit_lands_in_server() {
    local value=edited-over-odbc
    use_shared_server
    make_table 1000
    start_and_count 1000
    to_first_name
    e2e_type "$MAIN" "$value"
    e2e_key "$MAIN" Down
    e2e_wait_equal 10 "Name of the first row in the server" "$value" first_name
    e2e_screenshot_window "$MAIN" "$E2E_OUT/mariadb-edited.png"
    e2e_press_and_wait_for_report "$MAIN" "$E2E_BUTTON1_CENTRE"
    e2e_screenshot_window "$MAIN" "$E2E_OUT/mariadb-edited-reloaded.png"
    e2e_expect_eq "$(first_name)" "$value" "Name of the first row after the reload"
    close_and_expect_exit_0
    e2e_expect_eq "$(first_name)" "$value" "Name of the first row after the close"
    e2e_expect_eq "$(mdb_sql "select count(*) from Table1 where Name = '$value'")" 1 "rows holding the value"
}

# Another session holds the first row (SELECT ... FOR UPDATE in an open transaction, a client fed
# through a fifo): leaving the edited row waits in the box, giving up cancels the write on the
# server and keeps the edit; once the lock is gone, leaving the row again writes it.
scenario_odbc_locked_row_given_up() {
    local fifo="$E2E_SCENARIO_TMP/holder.in" out="$E2E_SCENARIO_TMP/holder.out" holder value=typed-while-locked
    use_shared_server
    make_table 1000
    start_and_count 1000

    mkfifo "$fifo"
    mdb --unbuffered -D "$DB" <"$fifo" >"$out" 2>&1 &
    holder=$!
    E2E_PIDS+=("$holder")
    exec {feed}>"$fifo"
    echo "start transaction; select ID from Table1 where ID = 1 for update; select 'held';" >&"$feed"
    e2e_wait_for 10 "the other session holds the row" grep -qx held "$out"

    to_first_name
    e2e_type "$MAIN" "$value"
    e2e_key "$MAIN" Down
    wait_box 10 "Waiting for $SOURCE: writing the change..."
    e2e_screenshot_window "$BOX" "$E2E_OUT/mariadb-locked-wait.png"
    give_up "the write"
    e2e_screenshot "$E2E_OUT/mariadb-locked-given-up.png"
    e2e_expect_eq "$BOX_TEXT" "$SOURCE: writing the change was stopped." "the box after giving up"
    dismiss "$BOX"
    # Cancelled on the server too, not left there waiting for the lock.
    e2e_wait_equal 5 "writes of the program still waiting on the server" 0 \
        mdb -e "select count(*) from information_schema.processlist where db = '$DB' and info like 'update%'"
    e2e_expect_eq "$(first_name)" "name 1" "Name of the first row while it is held"

    echo "rollback; select 'let go';" >&"$feed"
    e2e_wait_for 10 "the other session lets the row go" grep -qx "let go" "$out"
    # The grid stayed on the row with the edit: leaving it again writes it.
    e2e_key "$MAIN" Down
    e2e_wait_equal 10 "Name of the first row once the lock has gone" "$value" first_name
    expect_no_box "when the row was left again"
    exec {feed}>&-
    close_and_expect_exit_0
}

# The server ends the program's idle connection (KILL CONNECTION from another session): the reload
# afterwards works (it loads over a connection of its own), and the edit either is written at
# once or says that the connection was lost, naming the source, and is written when the row is
# left again, over a new connection; nothing hangs.
scenario_odbc_connection_killed_while_idle() {
    local ids value=after-the-kill
    use_shared_server
    make_table 1000
    start_and_count 1000
    ids=$(mdb -e "select id from information_schema.processlist where db = '$DB' and id <> connection_id()")
    [[ -n "$ids" && "$ids" != *$'\n'* ]] || e2e_fail "the program's connections to $DB: '${ids//$'\n'/ }'"
    mdb -e "kill connection $ids" || e2e_fail "the program's connection $ids could not be killed"
    e2e_log "killed the program's connection $ids"

    e2e_press_and_wait_for_report "$MAIN" "$E2E_BUTTON1_CENTRE"
    expect_responsive 1000
    to_first_name
    e2e_type "$MAIN" "$value"
    e2e_key "$MAIN" Down
    if e2e_wait_any "$E2E_PID" 10 "$E2E_APP_TITLE" && BOX=$E2E_WINDOW && BOX_TEXT=$(e2e_box_text "$BOX"); then
        e2e_screenshot "$E2E_OUT/mariadb-killed-connection-edit.png"
        e2e_log "box after the edit: $BOX_TEXT"
        [[ "$BOX_TEXT" == "$SOURCE: "*"; the connection to the server was lost." ]] ||
            e2e_fail "the box after the edit: $BOX_TEXT"
        dismiss "$BOX"
        e2e_expect_eq "$(first_name)" "name 1" "Name of the first row after the failed write"
        # The grid stayed on the row with the edit: leaving it again connects anew and writes it.
        e2e_key "$MAIN" Down
    fi
    e2e_wait_equal 10 "Name of the first row in the server" "$value" first_name
    expect_no_box "after the edit was written"
    expect_responsive 1000
    close_and_expect_exit_0
}

# The server killed (kill -9) while a reload of a table that takes it seconds is under way: a box
# names the source, the window answers (its caption, a button press that says why it cannot
# load), and it closes with exit code 0.
scenario_odbc_server_killed_during_reload() {
    local rows=1500000 started
    use_private_server
    make_table "$rows" 120
    start_and_count "$rows"
    press "$E2E_BUTTON2_CENTRE"
    started=$SECONDS
    # The load is under way: its wait box is up, or it has run for a moment.
    e2e_wait_any "$E2E_PID" 1 "$E2E_APP_TITLE" || true
    kill -KILL "$MDB_SERVER_PID" || e2e_fail "the server (pid $MDB_SERVER_PID) could not be killed"
    e2e_log "killed the server (pid $MDB_SERVER_PID) $((SECONDS - started)) s into the reload"
    next_box 15
    e2e_screenshot "$E2E_OUT/mariadb-server-killed.png"
    e2e_log "box: $BOX_TEXT"
    # (Said by the load's end where the fetch thread was reading, by the open where the query
    # had not begun.)
    [[ "$BOX_TEXT" == "$SOURCE: "* || "$BOX_TEXT" == "The load of Table1 stopped after "*" rows: $SOURCE: "* ]] ||
        e2e_fail "the box does not name the source: $BOX_TEXT"
    dismiss "$BOX"
    expect_responsive "$rows"

    press "$E2E_BUTTON1_CENTRE"
    next_box 15
    e2e_log "box after a press: $BOX_TEXT"
    [[ "$BOX_TEXT" == "$SOURCE: "* ]] || e2e_fail "the box after a press does not name the source: $BOX_TEXT"
    dismiss "$BOX"
    expect_responsive "$rows"
    close_and_expect_exit_0
}

# A server that takes connections and answers nothing (its process stopped, SIGSTOP), during an
# edit and during a reload: each waits in the box, and giving up frees the window at once with a
# box naming the source. The edit stays in the grid and is written, over a new connection, when the
# row is left once the server answers again; the close then ends the program within seconds.
scenario_odbc_server_silent() {
    local value=kept-while-silent
    use_private_server
    make_table 1000
    start_and_count 1000

    kill -STOP "$MDB_SERVER_PID"
    to_first_name
    e2e_type "$MAIN" "$value"
    e2e_key "$MAIN" Down
    wait_box 10 "Waiting for $SOURCE: writing the change..."
    give_up "the write"
    e2e_screenshot "$E2E_OUT/mariadb-silent-write-given-up.png"
    e2e_expect_eq "$BOX_TEXT" \
        "$SOURCE: writing the change was stopped; the driver did not stop, so the connection was given up." \
        "the box after giving up the write"
    dismiss "$BOX"
    expect_responsive 1000
    # The write left on the connection that was given up ends once the server answers, and was
    # said to be stopped: it writes nothing.
    kill -CONT "$MDB_SERVER_PID"
    wait_idle
    e2e_expect_eq "$(first_name)" "name 1" "Name of the first row after giving up the write"
    e2e_key "$MAIN" Down
    e2e_wait_equal 10 "Name of the first row once the server answers" "$value" first_name
    expect_no_box "when the row was left again"

    kill -STOP "$MDB_SERVER_PID"
    press "$E2E_BUTTON1_CENTRE"
    e2e_wait_any "$E2E_PID" 10 "$E2E_APP_TITLE" || e2e_fail "no wait box during the reload"
    BOX=$E2E_WINDOW
    e2e_screenshot_window "$BOX" "$E2E_OUT/mariadb-silent-reload-wait.png"
    give_up "the reload"
    e2e_log "box after giving up the reload: $BOX_TEXT"
    [[ "$BOX_TEXT" == "$SOURCE: "*" was stopped"* ]] || e2e_fail "the box after giving up the reload: $BOX_TEXT"
    dismiss "$BOX"
    expect_responsive 1000
    e2e_screenshot_window "$MAIN" "$E2E_OUT/mariadb-silent-reload-given-up.png"

    kill -CONT "$MDB_SERVER_PID"
    local started=$SECONDS
    close_and_expect_exit_0
    ((SECONDS - started <= 5)) || e2e_fail "the close took $((SECONDS - started)) s"
}

E2E_PROGRAM=${E2E_PROGRAM:-$(cd "$1" && pwd)/odbc-e2e/loadtimer}
e2e_main "$@"
