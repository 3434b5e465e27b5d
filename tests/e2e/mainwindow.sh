# The program's main window, found by process rather than by title: its caption
# changes from "Form1" to the row count at the first activation. Sourced after lib.sh.

# e2e_main_windows PID: the windows of process PID on the screen that are not boxes of
# the default reporting (those are captioned with the program's title).
e2e_main_windows() {
    local pid=$1 id type
    for id in $(wmctrl -lp 2>/dev/null | awk -v pid="$pid" '$3 == pid { print $1 }'); do
        id=$(printf '0x%08x' "$((id))")
        e2e_window_mapped "$id" || continue
        # Boxes are dialogs: the wait box of a slow start-up open, which may be mapped before
        # its title is read, or gone by then, is no main window either.
        type=$(xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null) || continue
        [[ "$type" == *_NET_WM_WINDOW_TYPE_NORMAL* && "$type" != *_NET_WM_WINDOW_TYPE_DIALOG* ]] || continue
        if [[ "$(e2e_window_title "$id")" != "$E2E_APP_TITLE" ]]; then echo "$id"; fi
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

# e2e_wait_main_without_error PID TIMEOUT WHAT: as e2e_wait_main, but a box of the program's
# that comes up first fails the scenario with WHAT and the box's text. The wait box of a slow
# start-up open (a loaded machine, a sanitizer's build) is no error: it goes by itself, and
# then the main window comes.
e2e_wait_main_without_error() {
    local pid=$1 deadline=$((SECONDS + $2)) what=$3 id box text
    while :; do
        id=$(e2e_main_windows "$pid" | head -n 1)
        if [[ -n "$id" ]]; then
            E2E_WINDOW=$id
            return 0
        fi
        box=$(e2e_visible_windows "$E2E_APP_TITLE" "$pid" | head -n 1)
        if [[ -n "$box" ]]; then
            # A box that goes by itself as it is read has no text to give: the wait box.
            if text=$(e2e_box_text "$box"); then
                [[ "$text" == "Waiting for "* ]] || e2e_fail "$what: $text"
                e2e_wait_window_gone "$box" "$((deadline > SECONDS ? deadline - SECONDS : 1))"
            fi
        fi
        if ! e2e_running "$pid"; then
            e2e_wait_exit "$pid"
            e2e_fail "the program ended (exit code $E2E_EXIT_CODE) before its main window appeared"
        fi
        ((SECONDS < deadline)) || e2e_fail "no main window of pid $pid within $2s"
        sleep 0.05
    done
}

# e2e_wait_title ID TITLE [TIMEOUT]: waits until the window's exact title is TITLE.
e2e_wait_title() {
    e2e_wait_equal "${3:-$E2E_TIMEOUT}" "caption of $1" "$2" e2e_window_title "$1"
}

# The caption that the row count of a table of N rows gives.
e2e_count_caption() { # N
    printf ' 共有%s 笔数据' "$1"
}

# ---- the timed reload ------------------------------------------------------------

# Centres of the buttons in the client area, from the stored layout (left, top, 75x25).
readonly E2E_BUTTON1_CENTRE="173 308"
readonly E2E_BUTTON2_CENTRE="285 308"
# "载入全部的资料共花了" and "秒" CR LF in code page 936.
readonly E2E_REPORT_PREFIX=d4d8c8ebc8abb2bfb5c4d7cac1cfb9b2bba8c1cb
readonly E2E_REPORT_SUFFIX=c3eb0d0a

# The load-time report, beside the program file.
e2e_report_file() { echo "$(dirname "$E2E_PROGRAM")/1.txt"; }

# e2e_check_report FILE: exactly the report line, with a plausible number of seconds
# (more than nothing, less than two minutes) in the locale's decimal notation.
e2e_check_report() {
    local file=$1 hex number
    hex=$(od -An -tx1 -v "$file" | tr -d ' \n')
    [[ "$hex" == "$E2E_REPORT_PREFIX"*"$E2E_REPORT_SUFFIX" ]] || e2e_fail "1.txt holds $hex"
    hex=${hex#"$E2E_REPORT_PREFIX"}
    hex=${hex%"$E2E_REPORT_SUFFIX"}
    number=$(printf '%b' "$(sed 's/../\\x&/g' <<<"$hex")")
    [[ "$number" =~ ^(0|[1-9][0-9]*)([.,][0-9]{0,2}[1-9])?$ ]] ||
        e2e_fail "the number in 1.txt is '$number'"
    awk -v t="${number/,/.}" 'BEGIN { exit !(t > 0 && t < 120) }' ||
        e2e_fail "a load time of $number seconds is not plausible"
    e2e_log "1.txt: loaded in $number seconds"
}

# e2e_press_and_wait_for_report ID CENTRE: clicks the button at CENTRE ("X Y") of the
# main window ID, waits for the new report and checks it; no error box may come up.
e2e_press_and_wait_for_report() {
    local id=$1 centre=$2 report
    report=$(e2e_report_file)
    rm -f "$report"
    # shellcheck disable=SC2086 # "X Y"
    e2e_click "$id" $centre
    e2e_wait_for 120 "1.txt appears beside the program" test -s "$report"
    e2e_check_report "$report"
    if e2e_wait_any "$E2E_PID" 1 "$E2E_APP_TITLE"; then
        e2e_fail "an error box came up during the reload"
    fi
}
