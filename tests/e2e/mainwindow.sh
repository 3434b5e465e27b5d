# The program's main window, found by process rather than by title: its caption
# changes from "Form1" to the row count at the first activation. Sourced after lib.sh.

# e2e_main_windows PID: the windows of process PID on the screen that are not boxes of
# the default reporting (those are captioned with the program's title).
e2e_main_windows() {
    local pid=$1 id
    for id in $(wmctrl -lp 2>/dev/null | awk -v pid="$pid" '$3 == pid { print $1 }'); do
        id=$(printf '0x%08x' "$((id))")
        e2e_window_mapped "$id" || continue
        [[ "$(e2e_window_title "$id")" != "$E2E_APP_TITLE" ]] && echo "$id"
    done
}

# e2e_wait_main PID [TIMEOUT]: waits until process PID shows its main window and sets
# E2E_WINDOW to its id.
e2e_wait_main() {
    local pid=$1 limit=${2:-$E2E_TIMEOUT}
    local deadline=$((SECONDS + limit)) id
    while :; do
        id=$(e2e_main_windows "$pid" | head -n 1)
        if [[ -n "$id" ]]; then
            E2E_WINDOW=$id
            return 0
        fi
        if ! e2e_running "$pid"; then
            e2e_wait_exit "$pid"
            e2e_fail "the program ended (exit code $E2E_EXIT_CODE) before its main window appeared"
        fi
        ((SECONDS < deadline)) || e2e_fail "no main window of pid $pid within ${limit}s"
        sleep 0.05
    done
}

# e2e_wait_title ID TITLE [TIMEOUT]: waits until the window's exact title is TITLE.
e2e_wait_title() {
    local id=$1 want=$2 limit=${3:-$E2E_TIMEOUT}
    local deadline=$((SECONDS + limit)) got
    while :; do
        got=$(e2e_window_title "$id")
        [[ "$got" == "$want" ]] && return 0
        ((SECONDS < deadline)) || e2e_fail "caption of $id: got '$got', expected '$want'"
        sleep 0.05
    done
}

# The caption that the row count of a table of N rows gives.
e2e_count_caption() { # N
    printf ' 共有%s 笔数据' "$1"
}
