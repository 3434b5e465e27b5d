# Shared functions of the end-to-end scenarios: a private X server with a window
# manager, the program under test, and the windows it shows.
#
# A scenario script sources this file, defines one function per scenario named
# scenario_<name>, and ends with `e2e_main "$@"`. It is called as
#     script BUILD_DIR [SCENARIO...]
# and runs the named scenarios (all of them when none is named), each with a fresh
# X server, window manager and temporary folder, and reports PASS or FAIL for each.
#
# Every wait has a limit (E2E_TIMEOUT seconds, 15 unless set), so a scenario fails
# instead of hanging when a window never comes or never goes.

set -euo pipefail
shopt -s inherit_errexit

E2E_TIMEOUT=${E2E_TIMEOUT:-15}

# Window titles come through in UTF-8 (the caption holds Chinese text later on).
export LC_ALL=C.UTF-8
# The program must talk to our X server, not to a desktop the tests run from.
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

e2e_log() {
    printf '[e2e %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2
}

# Stops the current scenario with a message, a screenshot of the screen, the
# windows that were up and the program's output, so a failure explains itself.
e2e_fail() {
    e2e_log "FAIL: $*"
    if [[ -n "${E2E_PID:-}" ]] && ! e2e_running "$E2E_PID"; then
        local rc=0
        wait "$E2E_PID" 2>/dev/null || rc=$?
        # 127: already collected, its exit code was checked where it was taken.
        ((rc == 127)) || e2e_log "the program had ended with exit code $rc"
    fi
    if [[ -n "${DISPLAY:-}" && -n "${E2E_XVFB_PID:-}" ]]; then
        e2e_log "windows on the screen:"
        wmctrl -lpG >&2 2>/dev/null || true
        local shot="$E2E_OUT/${E2E_SCENARIO:-scenario}-failure.png"
        import -window root -strip "$shot" 2>/dev/null && e2e_log "screen saved to $shot"
    fi
    if [[ -n "${E2E_PROGRAM_LOG:-}" && -s "$E2E_PROGRAM_LOG" ]]; then
        e2e_log "output of the program:"
        sed 's/^/    /' "$E2E_PROGRAM_LOG" >&2
    fi
    exit 1
}

e2e_expect_eq() { # ACTUAL EXPECTED WHAT
    [[ "$1" == "$2" ]] || e2e_fail "$3: got '$1', expected '$2'"
}

# ---- the X server and the window manager ------------------------------------

# Starts Xvfb on the first free display number (Xvfb picks it itself, so parallel
# tests cannot collide), reachable only through its local socket, then openbox,
# and waits until the window manager answers.
e2e_start_display() {
    local numfile="$E2E_SCENARIO_TMP/display-number"
    : >"$numfile"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
        3>"$numfile" >"$E2E_SCENARIO_TMP/xvfb.log" 2>&1 &
    E2E_XVFB_PID=$!
    local deadline=$((SECONDS + E2E_TIMEOUT))
    until [[ -s "$numfile" ]]; do
        kill -0 "$E2E_XVFB_PID" 2>/dev/null || e2e_fail "Xvfb did not start: $(cat "$E2E_SCENARIO_TMP/xvfb.log")"
        ((SECONDS < deadline)) || e2e_fail "Xvfb did not report its display within ${E2E_TIMEOUT}s"
        sleep 0.05
    done
    export DISPLAY=":$(tr -d '[:space:]' <"$numfile")"

    # The system's openbox settings, not those of whoever runs the tests.
    mkdir -p "$E2E_SCENARIO_TMP/config" "$E2E_SCENARIO_TMP/cache"
    XDG_CONFIG_HOME="$E2E_SCENARIO_TMP/config" XDG_CACHE_HOME="$E2E_SCENARIO_TMP/cache" \
        openbox --sm-disable >"$E2E_SCENARIO_TMP/openbox.log" 2>&1 &
    E2E_WM_PID=$!
    deadline=$((SECONDS + E2E_TIMEOUT))
    until wmctrl -m >/dev/null 2>&1; do
        kill -0 "$E2E_WM_PID" 2>/dev/null || e2e_fail "openbox did not start: $(cat "$E2E_SCENARIO_TMP/openbox.log")"
        ((SECONDS < deadline)) || e2e_fail "the window manager did not answer within ${E2E_TIMEOUT}s"
        sleep 0.05
    done
    e2e_log "display $DISPLAY with $(wmctrl -m | sed -n 's/^Name: //p')"
}

# ---- the program under test ---------------------------------------------------

# An empty folder of the current scenario, removed when the scenario ends.
e2e_tmpdir() {
    mktemp -d "$E2E_SCENARIO_TMP/dir.XXXXXX"
}

# e2e_start_program DIR [ARG...]: starts the program (E2E_PROGRAM, build/loadtimer
# unless set) with DIR as its current folder; its PID goes to E2E_PID.
e2e_start_program() {
    local dir=$1
    shift
    [[ -x "$E2E_PROGRAM" ]] || e2e_fail "$E2E_PROGRAM does not exist; build it first"
    E2E_PROGRAM_LOG="$E2E_SCENARIO_TMP/program-$((${#E2E_PIDS[@]} + 1)).log"
    (cd "$dir" && exec "$E2E_PROGRAM" "$@") >"$E2E_PROGRAM_LOG" 2>&1 &
    E2E_PID=$!
    E2E_PIDS+=("$E2E_PID")
    e2e_log "started $(basename "$E2E_PROGRAM") (pid $E2E_PID) in $dir"
}

e2e_running() { # PID: true while the process exists and has not ended
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ "${stat%% *}" != Z ]]
}

# e2e_wait_exit PID [TIMEOUT]: waits for the process to end and sets E2E_EXIT_CODE
# to its exit code. (Not in a $(...): only this shell can collect its child.)
e2e_wait_exit() {
    local pid=$1 limit=${2:-$E2E_TIMEOUT}
    local deadline=$((SECONDS + limit))
    while e2e_running "$pid"; do
        ((SECONDS < deadline)) || e2e_fail "process $pid did not end within ${limit}s"
        sleep 0.05
    done
    E2E_EXIT_CODE=0
    wait "$pid" || E2E_EXIT_CODE=$?
}

# ---- windows --------------------------------------------------------------------
# Window ids are written as wmctrl writes them (0x0120000a); xdotool, xprop and
# xwininfo take that form too.

# e2e_windows TITLE PID: the managed windows of process PID whose title is exactly
# TITLE, one id a line (none when there are none).
e2e_windows() {
    local want_title=$1 want_pid=$2 id desk pid host title
    wmctrl -lp 2>/dev/null | while read -r id desk pid host title; do
        if [[ "$pid" == "$want_pid" && "$title" == "$want_title" ]]; then
            printf '0x%08x\n' "$((id))"
        fi
    done
}

e2e_window_mapped() { # ID: true when the window is visible on the screen
    xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}

# e2e_visible_windows TITLE PID: like e2e_windows, but only those mapped on the screen.
e2e_visible_windows() {
    local id
    for id in $(e2e_windows "$1" "$2"); do
        if e2e_window_mapped "$id"; then echo "$id"; fi
    done
}

# e2e_wait_window TITLE PID [TIMEOUT]: waits until process PID shows a window
# titled TITLE and sets E2E_WINDOW to its id.
e2e_wait_window() {
    local title=$1 pid=$2 limit=${3:-$E2E_TIMEOUT}
    local deadline=$((SECONDS + limit)) id
    while :; do
        id=$(e2e_visible_windows "$title" "$pid" | head -n 1)
        if [[ -n "$id" ]]; then
            E2E_WINDOW=$id
            return 0
        fi
        if ! e2e_running "$pid"; then
            e2e_wait_exit "$pid"
            e2e_fail "the program ended (exit code $E2E_EXIT_CODE) before a window '$title' appeared"
        fi
        ((SECONDS < deadline)) || e2e_fail "no window '$title' of pid $pid within ${limit}s"
        sleep 0.05
    done
}

# e2e_wait_window_gone ID [TIMEOUT]: waits until the window is no longer on the screen.
e2e_wait_window_gone() {
    local id=$1 limit=${2:-$E2E_TIMEOUT}
    local deadline=$((SECONDS + limit))
    while e2e_window_mapped "$id"; do
        ((SECONDS < deadline)) || e2e_fail "window $id still there after ${limit}s"
        sleep 0.05
    done
}

# e2e_wait_any PID TIMEOUT TITLE...: waits until process PID shows a window with
# one of the titles and sets E2E_FOUND_TITLE and E2E_WINDOW; returns non-zero
# when none came within TIMEOUT seconds or the program ended.
e2e_wait_any() {
    local pid=$1 limit=$2
    shift 2
    local deadline=$((SECONDS + limit)) title id
    while :; do
        for title in "$@"; do
            id=$(e2e_visible_windows "$title" "$pid" | head -n 1)
            if [[ -n "$id" ]]; then
                E2E_FOUND_TITLE=$title E2E_WINDOW=$id
                return 0
            fi
        done
        e2e_running "$pid" || return 1
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}

# e2e_window_title ID: the window's title (_NET_WM_NAME) exactly as the program set it,
# leading blanks included (wmctrl's listing loses them).
e2e_window_title() {
    local line
    line=$(xprop -id "$1" _NET_WM_NAME 2>/dev/null) || return 0
    line=${line#*= \"}
    printf '%s\n' "${line%\"}"
}

# e2e_wait_managed TITLE PID [TIMEOUT]: like e2e_wait_window, but also takes a
# window that the window manager holds minimised (not on the screen).
e2e_wait_managed() {
    local title=$1 pid=$2 limit=${3:-$E2E_TIMEOUT}
    local deadline=$((SECONDS + limit)) id
    while :; do
        id=$(e2e_windows "$title" "$pid" | head -n 1)
        if [[ -n "$id" ]]; then
            E2E_WINDOW=$id
            return 0
        fi
        e2e_running "$pid" || e2e_fail "the program ended before a window '$title' appeared"
        ((SECONDS < deadline)) || e2e_fail "no window '$title' of pid $pid within ${limit}s"
        sleep 0.05
    done
}

e2e_wm_state() { # ID: Normal, Iconic or Withdrawn (ICCCM WM_STATE)
    xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/^[[:space:]]*window state: //p'
}

e2e_net_wm_state() { # ID: the _NET_WM_STATE atoms, comma-separated
    xprop -id "$1" _NET_WM_STATE 2>/dev/null | sed -n 's/^_NET_WM_STATE(ATOM) = //p'
}

e2e_active_window() { # the window that has the focus, as the window manager says
    local id
    id=$(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | sed -n 's/^_NET_ACTIVE_WINDOW(WINDOW): window id # //p')
    printf '0x%08x\n' "$((${id:-0}))"
}

# e2e_wait_for SECONDS WHAT COMMAND...: waits until COMMAND succeeds.
e2e_wait_for() {
    local limit=$1 what=$2
    shift 2
    local deadline=$((SECONDS + limit))
    until "$@"; do
        ((SECONDS < deadline)) || e2e_fail "$what (not within ${limit}s)"
        sleep 0.05
    done
}

# e2e_wait_equal SECONDS WHAT WANT COMMAND...: waits until COMMAND prints WANT; on time
# out, fails with the last thing it printed.
e2e_wait_equal() {
    local limit=$1 what=$2 want=$3
    shift 3
    local deadline=$((SECONDS + limit)) got
    while :; do
        got=$("$@")
        [[ "$got" == "$want" ]] && return 0
        ((SECONDS < deadline)) || e2e_fail "$what: got '$got', expected '$want'"
        sleep 0.05
    done
}

# e2e_outer_geometry ID: "X Y WIDTH HEIGHT" of the window with the frame that the
# window manager puts around it (_NET_FRAME_EXTENTS: left, right, top, bottom).
e2e_outer_geometry() {
    local id=$1 info x y w h l=0 r=0 t=0 b=0 extents
    info=$(xwininfo -id "$id")
    x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
    y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
    w=$(sed -n 's/^ *Width: *//p' <<<"$info")
    h=$(sed -n 's/^ *Height: *//p' <<<"$info")
    extents=$(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/^_NET_FRAME_EXTENTS(CARDINAL) = //p')
    if [[ -n "$extents" ]]; then
        IFS=', ' read -r l r t b <<<"$extents"
    fi
    echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

# e2e_wait_outer_geometry ID "X Y W H" [TIMEOUT]: waits until the window has this
# outer geometry (a window manager frames a window shortly after it is mapped).
e2e_wait_outer_geometry() {
    e2e_wait_equal "${3:-5}" "outer geometry (x y width height) of $1" "$2" e2e_outer_geometry "$1"
}

# ---- input ------------------------------------------------------------------------
# Input goes through the XTEST extension to the focused window, as a user's would:
# the window is activated first. (Events sent straight to a window are marked as
# synthetic, and toolkits may treat them differently.)

e2e_activate() { # ID
    xdotool windowactivate --sync "$1" >/dev/null 2>&1 ||
        xdotool windowfocus --sync "$1" >/dev/null 2>&1 ||
        e2e_fail "cannot activate window $1"
}

e2e_key() { # ID KEY...   (xdotool key names: Return, space, Down, ctrl+Delete)
    local id=$1
    shift
    e2e_activate "$id"
    xdotool key --clearmodifiers --delay 30 "$@"
}

e2e_type() { # ID TEXT
    e2e_activate "$1"
    xdotool type --clearmodifiers --delay 30 -- "$2"
}

# xdotool's mousemove --sync waits for the pointer to move, 15 s when it is already there (as
# when a second program's window is where the first one's was): it is put a pixel beside first.
e2e_click() { # ID X Y   (X, Y in the window's client area)
    e2e_activate "$1"
    xdotool mousemove --window "$1" "$(($2 + 1))" "$3" mousemove --window "$1" --sync "$2" "$3" click 1
}

e2e_wheel_down() { # ID X Y NOTCHES   (the mouse wheel over X, Y in the client area)
    e2e_activate "$1"
    xdotool mousemove --window "$1" "$(($2 + 1))" "$3" mousemove --window "$1" --sync "$2" "$3" \
        click --repeat "$4" --delay 50 5
}

# The window manager's close request, as the close box of the frame sends it.
e2e_close() { # ID
    wmctrl -i -c "$1"
}

# e2e_dismiss_boxes PID TITLE WAIT: dismisses with the keyboard every box titled
# TITLE that process PID shows within WAIT seconds of the last one; sets
# E2E_DISMISSED to how many there were.
e2e_dismiss_boxes() {
    local pid=$1 title=$2 wait=$3
    E2E_DISMISSED=0
    while e2e_wait_any "$pid" "$wait" "$title"; do
        local box=$E2E_WINDOW
        e2e_key "$box" Return
        e2e_wait_window_gone "$box"
        E2E_DISMISSED=$((E2E_DISMISSED + 1))
    done
}

# e2e_box_text ID: the text of a message box of the default reporting, selected and copied
# as a user would (a click into the text beside the icon, Ctrl+A, Ctrl+C), read from the
# clipboard while the program still owns it. Returns non-zero, with no text, when the box
# went away before it gave its text.
e2e_box_text() {
    # xclip stays in the background to hold the emptied clipboard until someone else takes
    # it: with the output of $(e2e_box_text ...) still open it would keep the caller waiting.
    printf '' | xclip -selection clipboard -i >/dev/null 2>&1
    local deadline=$((SECONDS + E2E_TIMEOUT)) text= tries=0
    until [[ -n "$text" ]]; do
        ((SECONDS < deadline)) || e2e_fail "the box $1 copied no text"
        # A box that has only just come up may not have the focus yet when the keys come:
        # they are sent again every two seconds until the text is there. A box that went by
        # itself meanwhile (a wait box) has no text to give: the caller is told.
        if ((tries++ % 20 == 0)); then
            e2e_window_mapped "$1" || return 1
            e2e_click "$1" 75 18
            e2e_key "$1" ctrl+a ctrl+c
        fi
        sleep 0.1
        text=$(xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null) || text=
    done
    printf '%s\n' "$text"
}

# e2e_close_and_wait ID PID: closes the window through the window manager and
# waits for the program to end (E2E_EXIT_CODE). A box that the program shows in
# the meantime is dismissed, and the close request sent again.
e2e_close_and_wait() {
    local id=$1 pid=$2
    local deadline=$((SECONDS + E2E_TIMEOUT))
    e2e_close "$id"
    while e2e_running "$pid"; do
        ((SECONDS < deadline)) || e2e_fail "the program did not end within ${E2E_TIMEOUT}s of the close request"
        local box
        box=$(e2e_visible_windows "$E2E_APP_TITLE" "$pid" | head -n 1)
        if [[ -n "$box" ]]; then
            e2e_log "dismissing a box that came up while closing"
            e2e_key "$box" Return
            e2e_wait_window_gone "$box"
            if e2e_running "$pid"; then e2e_close "$id" 2>/dev/null || true; fi
        fi
        sleep 0.05
    done
    e2e_wait_exit "$pid"
}

# ---- screenshots --------------------------------------------------------------------

e2e_screenshot() { # FILE: the whole screen
    import -window root -strip "$1"
    e2e_log "screen saved to $1"
}

# e2e_screenshot_window ID FILE: the window with its frame, cut out of the screen.
e2e_screenshot_window() {
    local x y w h
    read -r x y w h <<<"$(e2e_outer_geometry "$1")"
    import -window root -crop "${w}x${h}+${x}+${y}" +repage -strip "$2"
    e2e_log "window $1 saved to $2"
}

# ---- running the scenarios -------------------------------------------------------

# e2e_at_teardown COMMAND...: runs COMMAND when the scenario ends, before its processes are
# ended and its folder removed (a server of the scenario's own that lives outside the folder).
e2e_at_teardown() {
    E2E_CLEANUPS+=("$(printf '%q ' "$@")")
}

e2e_teardown() {
    local pid cleanup
    for cleanup in "${E2E_CLEANUPS[@]}"; do
        eval "$cleanup" >&2 || true
    done
    for pid in "${E2E_PIDS[@]}" ${E2E_WM_PID:-} ${E2E_XVFB_PID:-}; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${E2E_PIDS[@]}" ${E2E_WM_PID:-} ${E2E_XVFB_PID:-}; do
        local deadline=$((SECONDS + 3))
        while e2e_running "$pid" && ((SECONDS < deadline)); do sleep 0.05; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$E2E_SCENARIO_TMP"
}

e2e_run_one() { # NAME
    E2E_SCENARIO=$1
    E2E_SCENARIO_TMP=$(mktemp -d "$E2E_TMP/$1.XXXXXX")
    E2E_PIDS=() E2E_CLEANUPS=()
    E2E_PID= E2E_XVFB_PID= E2E_WM_PID= E2E_PROGRAM_LOG=
    # A report that does not go beside the program goes to the state folder: the scenario's
    # own, never that of whoever runs the tests.
    export XDG_STATE_HOME="$E2E_SCENARIO_TMP/state"
    trap e2e_teardown EXIT
    trap 'exit 130' INT TERM
    set -E
    trap 'e2e_log "command failed (line $LINENO): $BASH_COMMAND"' ERR
    e2e_start_display
    "scenario_$1"
}

e2e_main() {
    (($# >= 1)) || { echo "usage: $0 BUILD_DIR [SCENARIO...]" >&2; exit 2; }
    E2E_BUILD=$(cd "$1" && pwd)
    shift
    E2E_PROGRAM=${E2E_PROGRAM:-$E2E_BUILD/loadtimer}
    # The program's title, which captions its error boxes.
    E2E_APP_TITLE=${E2E_APP_TITLE:-loadtimer}
    E2E_SAMPLE_DB=${E2E_SAMPLE_DB:-$E2E_BUILD/make-sample-db}
    E2E_OUT="$E2E_BUILD/e2e"
    mkdir -p "$E2E_OUT"
    E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/loadtimer-e2e.XXXXXX")
    trap 'rm -rf "$E2E_TMP"' EXIT

    local tool missing=()
    for tool in Xvfb openbox wmctrl xdotool xwininfo xprop import sqlite3; do
        command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
    done
    if ((${#missing[@]})); then
        echo "missing tools: ${missing[*]} (./test.sh installs them)" >&2
        exit 1
    fi

    local scenarios=("$@") name failed=() skipped=() rc
    if ((${#scenarios[@]} == 0)); then
        mapfile -t scenarios < <(declare -F | sed -n 's/^declare -f scenario_//p')
    fi
    for name in "${scenarios[@]}"; do
        declare -F "scenario_$name" >/dev/null || { echo "unknown scenario: $name" >&2; exit 2; }
    done
    for name in "${scenarios[@]}"; do
        e2e_log "--- $name"
        set +e
        (e2e_run_one "$name")
        rc=$?
        set -e
        if ((rc == 0)); then
            echo "PASS $name"
        elif ((rc == 77)); then
            # A scenario whose needs the machine does not meet says why and ends with 77.
            echo "SKIP $name"
            skipped+=("$name")
        else
            echo "FAIL $name"
            failed+=("$name")
        fi
    done
    if ((${#failed[@]})); then
        echo "${#failed[@]} of ${#scenarios[@]} scenarios failed: ${failed[*]}"
        exit 1
    fi
    if ((${#skipped[@]} == ${#scenarios[@]})); then
        echo "all ${#scenarios[@]} scenarios skipped"
        exit 77
    fi
    if ((${#skipped[@]})); then
        echo "$((${#scenarios[@]} - ${#skipped[@]})) scenarios passed, ${#skipped[@]} skipped: ${skipped[*]}"
    else
        echo "all ${#scenarios[@]} scenarios passed"
    fi
}
