#!/usr/bin/env bash
# A throwaway MariaDB server for the tests, in a temporary folder, reachable only through a Unix
# socket in that folder (skip-networking: no TCP port is opened), and an ODBC set-up of the
# test run's own in that folder: odbcinst.ini registers the MariaDB and SQLite ODBC drivers by
# their full paths and odbc.ini names the server as the data source "loadtimer-mariadb", for
# the driver manager through ODBCSYSINI and ODBCINI. Nothing is written to the system's files.
#
#   mariadb-test-server.sh start STATE   creates the server's data, starts it, writes its folder to STATE
#   mariadb-test-server.sh stop  STATE   stops the server and removes the folder and STATE
#
# The server runs as the current user (as root too, with --user). Accounts: `loadtimer` (every
# privilege, no password) and `secured`, which must give the password "right password", for the
# tests of refused logins. Where MariaDB or its ODBC driver is missing, `start` says so and
# writes nothing: the tests then skip the MariaDB cases with that reason.
set -euo pipefail

command=${1:?usage: $0 start|stop STATE}
state=${2:?usage: $0 start|stop STATE}

multiarch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
odbcdir=/usr/lib/$multiarch/odbc
mariadb_driver=$odbcdir/libmaodbc.so
sqlite_driver=$odbcdir/libsqlite3odbc.so
mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)

stop_server() {
    local dir=$1
    if [[ -s "$dir/server.pid" ]]; then
        local pid
        pid=$(cat "$dir/server.pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
}

case "$command" in
start)
    if [[ -s "$state" ]]; then # a server left over by an interrupted run
        "$0" stop "$state" || true
    fi
    rm -f "$state"
    for need in "$mariadbd" /usr/bin/mariadb-install-db /usr/bin/mariadb "$mariadb_driver" "$sqlite_driver"; do
        if [[ ! -x "$need" && ! -f "$need" ]]; then
            echo "no MariaDB test server: $need is not installed (./test.sh installs it)" >&2
            exit 0
        fi
    done
    dir=$(mktemp -d "${TMPDIR:-/tmp}/loadtimer-mariadb.XXXXXX")
    trap '[[ -n "${ok:-}" ]] || { cat "$dir"/*.log >&2 2>/dev/null || true; stop_server "$dir"; rm -rf "$dir"; }' EXIT
    me=$(id -un)

    # The server's temporary files in its folder too: servers made at the same time (the tests
    # start more than one) each have their own.
    mkdir "$dir/tmp"
    mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --user="$me" \
        --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
        >"$dir/install.log" 2>&1
    # Started in the background; the pid file and the socket appear once it takes connections.
    "$mariadbd" --no-defaults --user="$me" --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$dir/mysqld.sock" \
        --pid-file="$dir/server.pid" --log-error="$dir/server.log" --skip-networking \
        --skip-name-resolve --innodb-buffer-pool-size=32M --innodb-log-file-size=16M \
        --innodb-flush-log-at-trx-commit=0 --sync-binlog=0 --character-set-server=utf8mb4 \
        --collation-server=utf8mb4_bin --default-time-zone=+00:00 </dev/null >/dev/null 2>&1 &
    for _ in $(seq 1 300); do
        [[ -S "$dir/mysqld.sock" ]] && mariadb --no-defaults -S "$dir/mysqld.sock" -u root \
            -e 'select 1' >/dev/null 2>&1 && break
        kill -0 $! 2>/dev/null || { echo "the MariaDB test server did not start" >&2; exit 1; }
        sleep 0.1
    done
    mariadb --no-defaults -S "$dir/mysqld.sock" -u root <<SQL
create user loadtimer@localhost;
grant all privileges on *.* to loadtimer@localhost with grant option;
create user secured@localhost identified by 'right password';
grant all privileges on *.* to secured@localhost;
SQL
    cat >"$dir/odbcinst.ini" <<INI
[MariaDB]
Description=MariaDB Connector/ODBC of the test run
Driver=$mariadb_driver

[SQLite3]
Description=SQLite3 ODBC driver of the test run
Driver=$sqlite_driver
INI
    cat >"$dir/odbc.ini" <<INI
[loadtimer-mariadb]
Driver=MariaDB
Socket=$dir/mysqld.sock
User=loadtimer
INI
    printf '%s\n' "$dir" >"$state"
    ok=1
    echo "MariaDB test server on $dir/mysqld.sock"
    ;;
stop)
    [[ -s "$state" ]] || exit 0
    dir=$(cat "$state")
    stop_server "$dir"
    rm -rf "$dir" "$state"
    ;;
*)
    echo "unknown command: $command" >&2
    exit 2
    ;;
esac
