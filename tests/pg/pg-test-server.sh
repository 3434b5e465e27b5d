#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster for the tests, in a temporary folder, reachable only through
# a Unix socket in that folder (no TCP port is opened).
#
#   pg-test-server.sh start  STATE   creates the cluster, starts it, writes its folder to STATE
#   pg-test-server.sh stop   STATE   stops the server and removes the folder and STATE
#   pg-test-server.sh halt   STATE   stops the server, keeping the cluster
#   pg-test-server.sh resume STATE   starts a halted server again
#
# The server refuses to run as root: run as root, the cluster belongs to `nobody`.
# Roles: `loadtimer` (superuser, trusted on the socket) and `secured`, which must give the
# password "right password" (scram-sha-256), for the tests of refused logins.
set -euo pipefail

command=${1:?usage: $0 start|stop|halt|resume STATE}
state=${2:?usage: $0 start|stop|halt|resume STATE}

bindir=$(pg_config --bindir 2>/dev/null || true)
[[ -x "$bindir/initdb" ]] || bindir=/usr/lib/postgresql/15/bin
[[ -x "$bindir/initdb" ]] || { echo "PostgreSQL 15 is not installed (./test.sh installs it)" >&2; exit 1; }

as_owner() {
    if ((EUID == 0)); then
        (cd / && runuser -u nobody -- "$@")
    else
        "$@"
    fi
}

folder() {
    [[ -s "$state" ]] || { echo "no test server: $state is missing" >&2; exit 1; }
    cat "$state"
}

start_server() {
    local dir=$1
    if ! as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null; then
        echo "the test server did not start:" >&2
        cat "$dir/server.log" >&2 || true
        return 1
    fi
}

case "$command" in
start)
    if [[ -s "$state" ]]; then # a server left over by an interrupted run
        "$0" stop "$state" || true
    fi
    dir=$(mktemp -d "${TMPDIR:-/tmp}/loadtimer-pg.XXXXXX")
    chmod 755 "$dir"
    ((EUID != 0)) || chown nobody "$dir"
    printf '%s\n' "$dir" >"$state"
    trap '[[ -n "${ok:-}" ]] || { "$0" stop "$state" >/dev/null 2>&1 || true; }' EXIT

    as_owner "$bindir/initdb" -D "$dir/data" -U loadtimer -A trust -E UTF8 --locale=C.UTF-8 \
        --no-sync >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$dir'
fsync = off
synchronous_commit = off
full_page_writes = off
# A zone away from UTC, so that timestamptz values show their conversion.
timezone = 'Europe/Berlin'
CONF
    cat >"$dir/data/pg_hba.conf" <<HBA
local all secured scram-sha-256
local all all trust
HBA
    start_server "$dir"
    "$bindir/psql" -X -q -h "$dir" -U loadtimer -d postgres -v ON_ERROR_STOP=1 \
        -c "create role secured login password 'right password'" >/dev/null
    ok=1
    echo "test server on $dir"
    ;;
stop)
    [[ -s "$state" ]] || exit 0
    dir=$(cat "$state")
    if [[ -f "$dir/data/postmaster.pid" ]]; then
        as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir" "$state"
    ;;
halt)
    dir=$(folder)
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
resume)
    dir=$(folder)
    start_server "$dir"
    ;;
*)
    echo "unknown command: $command" >&2
    exit 2
    ;;
esac
