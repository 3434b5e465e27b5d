#!/usr/bin/env bash
# Start-up of the real program in a desktop-like X session: the one error box of a
# missing database before the window, the window's caption and outer geometry, and
# a clean end through the window manager's close request; the start requests
# -maximized and -iconic; the frame kept on a scaled screen.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/mainwindow.sh"

# The window as stored: outer top-left and outer size, frame included.
readonly MAIN_GEOMETRY="282 168 476 357"
# Rows of the sample database, and so the caption after the first activation.
readonly SAMPLE_ROWS=1000

# Starts the program on a fresh sample database in a new folder; sets E2E_PID.
start_on_sample_database() {
    local dir
    dir=$(e2e_tmpdir)
    "$E2E_SAMPLE_DB" "$dir/1.mdb" --rows "$SAMPLE_ROWS" >/dev/null || e2e_fail "make-sample-db failed"
    e2e_start_program "$dir" "$@"
}

scenario_startup_without_database() {
    local dir boxes=0 box main
    dir=$(e2e_tmpdir)
    e2e_start_program "$dir"

    # The failed connection is reported once while the window is still hidden, naming
    # the file with its full path and the folder the program was started in.
    while :; do
        e2e_wait_any "$E2E_PID" "$E2E_TIMEOUT" "$E2E_APP_TITLE" Form1 ||
            e2e_fail "after $boxes error boxes neither another box nor the main window appeared"
        # The row count's box follows the window at once: the window is looked for first.
        [[ -z "$(e2e_main_windows "$E2E_PID")" ]] || break
        box=$E2E_WINDOW
        boxes=$((boxes + 1))
        if ((boxes == 1)); then
            e2e_screenshot_window "$box" "$E2E_OUT/startup-error-box.png"
            e2e_expect_eq "$(e2e_box_text "$box")" \
                "$dir/1.mdb could not be opened: No such file or directory. The program opens 1.mdb in the folder it was started in, $dir." \
                "the box's text"
        fi
        e2e_log "error box $boxes ($box), dismissed with Return"
        e2e_key "$box" Return
        e2e_wait_window_gone "$box"
    done
    e2e_expect_eq "$boxes" 1 "error boxes before the main window"
    main=$(e2e_main_windows "$E2E_PID" | head -n 1)

    # The first activation has nothing to count: no box after the window, and the
    # caption stays as stored.
    e2e_dismiss_boxes "$E2E_PID" "$E2E_APP_TITLE" 2
    e2e_expect_eq "$E2E_DISMISSED" 0 "error boxes after the main window"

    e2e_expect_eq "$(e2e_window_title "$main")" Form1 "caption"
    e2e_wait_outer_geometry "$main" "$MAIN_GEOMETRY"
    e2e_screenshot_window "$main" "$E2E_OUT/startup-without-database.png"

    e2e_close_and_wait "$main" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

# The program's error boxes, shown or not: the dialog windows of process PID captioned with the
# title. (xdotool search takes a window that meets any one of its conditions unless told --all;
# by the name alone it also finds the window that leads the program's group of windows, which Qt
# names after the program, makes 1x1 and never maps.)
program_boxes() { # PID
    local id
    for id in $(xdotool search --all --pid "$1" --name "^${E2E_APP_TITLE}\$" 2>/dev/null || true); do
        id=$(printf '0x%08x' "$id")
        if xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG; then
            echo "$id"
        fi
    done
}

# wait_shown PID [box]: waits until process PID shows its main window (E2E_FOUND_TITLE=main;
# not with "box") or an error box, and sets E2E_WINDOW. The window is looked for first: the
# row count's box follows it at once. A box that the program has created but that stays off the
# screen fails the scenario: its modal loop holds the window without anyone seeing why.
wait_shown() {
    local pid=$1 what=${2:-} deadline=$((SECONDS + E2E_TIMEOUT)) id hidden_since=
    while :; do
        id=$(e2e_main_windows "$pid" || true)
        id=${id%%$'\n'*}
        if [[ -n "$id" && "$what" != box ]]; then
            E2E_WINDOW=$id E2E_FOUND_TITLE=main
            return 0
        fi
        if e2e_wait_any "$pid" 0 "$E2E_APP_TITLE"; then
            return 0
        fi
        local hidden=()
        for id in $(program_boxes "$pid"); do
            e2e_window_mapped "$id" || hidden+=("$id")
        done
        if ((${#hidden[@]})); then
            [[ -n $hidden_since ]] || e2e_log "box ${hidden[*]} created, not on the screen yet"
            hidden_since=${hidden_since:-$SECONDS}
            ((SECONDS - hidden_since < 5)) ||
                e2e_fail "error box ${hidden[*]} created but not on the screen:$(xwininfo -id "${hidden[0]}" | sed -n 's/^ *Map State:/ map state/p')"
        else
            hidden_since=
        fi
        e2e_running "$pid" || e2e_fail "the program ended while a box or its window was awaited"
        ((SECONDS < deadline)) || e2e_fail "no ${what:-box or main window} within ${E2E_TIMEOUT}s"
        sleep 0.05
    done
}

# answer_box ID PID: the box is on the screen as the window manager shows it (viewable, among
# the visible windows that xdotool finds), and Return answers it.
answer_box() {
    local id=$1 pid=$2 visible
    e2e_window_mapped "$id" || e2e_fail "box $id is not viewable"
    visible=$({ xdotool search --all --onlyvisible --pid "$pid" --name "^${E2E_APP_TITLE}\$" 2>/dev/null || true; } |
        while read -r w; do printf '0x%08x\n' "$w"; done)
    grep -qx "$id" <<<"$visible" || e2e_fail "box $id is not among the visible windows: ${visible:-none}"
    e2e_key "$id" Return
    e2e_wait_window_gone "$id"
}

# bad_file_run KIND: the program on a 1.mdb that it refuses (a named pipe, or a link to a
# device): its one error box comes on the screen and is answered, then its window takes a
# click, and it ends through the window manager.
bad_file_run() {
    local kind=$1 dir boxes=0 main
    dir=$(e2e_tmpdir)
    case $kind in
    pipe) mkfifo "$dir/1.mdb" ;;
    device) ln -s /dev/zero "$dir/1.mdb" ;;
    esac
    e2e_start_program "$dir"
    while wait_shown "$E2E_PID" && [[ "$E2E_FOUND_TITLE" != main ]]; do
        boxes=$((boxes + 1))
        ((boxes > 1)) || e2e_screenshot_window "$E2E_WINDOW" "$E2E_OUT/bad-file-$kind-box.png"
        answer_box "$E2E_WINDOW" "$E2E_PID"
    done
    e2e_expect_eq "$boxes" 1 "error boxes before the main window ($kind)"
    main=$E2E_WINDOW

    # The first activation has nothing to count: no box over the window.
    if e2e_wait_any "$E2E_PID" 2 "$E2E_APP_TITLE"; then
        e2e_fail "a box came up after the main window ($kind)"
    fi

    # The window takes input: a click on "同步" reloads, which fails with a box.
    e2e_wait_equal 5 "the active window after the box" "$main" e2e_active_window
    e2e_click "$main" $E2E_BUTTON1_CENTRE
    wait_shown "$E2E_PID" box
    e2e_screenshot "$E2E_OUT/bad-file-$kind-reload-box.png"
    answer_box "$E2E_WINDOW" "$E2E_PID"

    e2e_close_and_wait "$main" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code ($kind)"
}

# Two programs one after the other in the same session, each on a file it refuses: the second
# one's box shows as the first one's did.
scenario_bad_file_twice_in_a_row() {
    bad_file_run pipe
    bad_file_run device
}

main_window_or_box() { # PID
    [[ -n "$(e2e_main_windows "$1")$(e2e_visible_windows "$E2E_APP_TITLE" "$1")" ]]
}

scenario_startup_with_sample_database() {
    local main
    start_on_sample_database

    e2e_wait_for "$E2E_TIMEOUT" "neither the main window nor an error box appeared" \
        main_window_or_box "$E2E_PID"
    [[ -n "$(e2e_main_windows "$E2E_PID")" ]] || e2e_fail "an error box appeared before the main window"
    e2e_wait_main "$E2E_PID"
    main=$E2E_WINDOW
    if e2e_wait_any "$E2E_PID" 3 "$E2E_APP_TITLE"; then
        e2e_fail "an error box appeared after the main window"
    fi
    # The first activation shows the row count in the caption.
    e2e_wait_title "$main" "$(e2e_count_caption "$SAMPLE_ROWS")"
    e2e_wait_outer_geometry "$main" "$MAIN_GEOMETRY"

    # The picture of the window for the README, in 256 colours to keep it small.
    e2e_screenshot_window "$main" "PNG8:$E2E_OUT/screenshot.png"

    e2e_close_and_wait "$main" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

has_state() { # ID ATOM
    [[ ", $(e2e_net_wm_state "$1"), " == *", $2, "* ]]
}

scenario_start_maximized() {
    local main
    start_on_sample_database -maximized
    e2e_wait_main "$E2E_PID"
    main=$E2E_WINDOW
    e2e_wait_title "$main" "$(e2e_count_caption "$SAMPLE_ROWS")"
    e2e_wait_for 5 "the window is maximised" has_state "$main" _NET_WM_STATE_MAXIMIZED_VERT
    has_state "$main" _NET_WM_STATE_MAXIMIZED_HORZ || e2e_fail "maximised only vertically"
    e2e_close_and_wait "$main" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

window_is_active() { [[ "$(e2e_active_window)" == "$1" ]]; }
window_is_iconic() { [[ "$(e2e_wm_state "$1")" == Iconic ]]; }

# -iconic: only the taskbar entry at first, without the focus; restoring shows the
# window in normal state at its stored place and activates it.
scenario_start_iconic() {
    local main
    start_on_sample_database -iconic
    e2e_wait_managed Form1 "$E2E_PID"
    main=$E2E_WINDOW
    e2e_wait_for 5 "the window starts minimised" window_is_iconic "$main"
    ! e2e_window_mapped "$main" || e2e_fail "the minimised window is on the screen"
    ! window_is_active "$main" || e2e_fail "the minimised window took the focus"
    # Not activated yet, so the row count has not run.
    e2e_expect_eq "$(e2e_window_title "$main")" Form1 "caption while minimised"

    wmctrl -i -a "$main"
    e2e_wait_for 5 "the window is restored" e2e_window_mapped "$main"
    e2e_expect_eq "$(e2e_wm_state "$main")" Normal "state after restoring"
    e2e_wait_for 5 "the restored window is active" window_is_active "$main"
    e2e_wait_title "$main" "$(e2e_count_caption "$SAMPLE_ROWS")"
    e2e_wait_outer_geometry "$main" "$MAIN_GEOMETRY"

    e2e_close_and_wait "$main" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

frame_on_screen() { # ID: the window's frame lies wholly on the screen
    local x y w h root sw sh
    read -r x y w h <<<"$(e2e_outer_geometry "$1")"
    root=$(xwininfo -root)
    sw=$(sed -n 's/^ *Width: *//p' <<<"$root")
    sh=$(sed -n 's/^ *Height: *//p' <<<"$root")
    ((x >= 0 && y >= 0 && x + w <= sw && y + h <= sh))
}

# A display scaled by 2 (1024x768 pixels: 512x384 for the program): the stored place
# would put a third of the frame off the screen; the frame is moved onto it instead, at
# the designed size, twice as many pixels wide and high.
scenario_start_on_a_scaled_screen() {
    local main x y w h
    QT_SCALE_FACTOR=2 start_on_sample_database
    e2e_wait_main "$E2E_PID"
    main=$E2E_WINDOW
    e2e_wait_title "$main" "$(e2e_count_caption "$SAMPLE_ROWS")"
    e2e_wait_for 5 "the frame lies on the screen" frame_on_screen "$main"
    read -r x y w h <<<"$(e2e_outer_geometry "$main")"
    e2e_log "outer geometry at scale 2: $x $y $w $h"
    ((w >= 2 * 476 - 2 && w <= 2 * 476 + 2 && h >= 2 * 357 - 2 && h <= 2 * 357 + 2)) ||
        e2e_fail "outer size ${w}x$h, expected about 952x714"
    e2e_screenshot "$E2E_OUT/scaled-screen.png"
    e2e_close_and_wait "$main" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

# Under a Chinese locale whose character set is GB18030, in a folder named in that encoding
# and without a 1.mdb: the box gives the system's reason in Chinese, not its GB18030 bytes
# read as UTF-8, in the program's own Chinese sentence.
scenario_reason_in_a_gb18030_locale() {
    local dir text shown
    dir="$(e2e_tmpdir)/"$'\xca\xfd\xbe\xdd'
    mkdir "$dir"
    LC_ALL=zh_CN.GB18030 e2e_start_program "$dir"
    e2e_wait_window "$E2E_APP_TITLE" "$E2E_PID"
    text=$(e2e_box_text "$E2E_WINDOW")
    # The folder's name as the messages show bytes that are not UTF-8.
    shown="${dir%/*}/\\xca\\xfd\\xbe\\xdd"
    e2e_expect_eq "$text" "无法打开 $shown/1.mdb：没有那个文件或目录。程序打开的是启动时所在文件夹 $shown 中的 1.mdb。" "the box's text"
    e2e_dismiss_boxes "$E2E_PID" "$E2E_APP_TITLE" 3
    e2e_wait_main "$E2E_PID"
    e2e_close_and_wait "$E2E_WINDOW" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

# Under zh_CN.UTF-8, without a 1.mdb: the error box speaks Chinese, the program's sentence and
# the system's reason, and so does Qt's button of it (确定); the screenshot shows the glyphs.
scenario_startup_in_chinese() {
    local dir text
    dir=$(e2e_tmpdir)
    LC_ALL=zh_CN.UTF-8 e2e_start_program "$dir"
    e2e_wait_window "$E2E_APP_TITLE" "$E2E_PID"
    text=$(e2e_box_text "$E2E_WINDOW")
    e2e_expect_eq "$text" "无法打开 $dir/1.mdb：没有那个文件或目录。程序打开的是启动时所在文件夹 $dir 中的 1.mdb。" "the box's text"
    e2e_screenshot_window "$E2E_WINDOW" "$E2E_OUT/startup-in-chinese.png"
    e2e_dismiss_boxes "$E2E_PID" "$E2E_APP_TITLE" 3
    e2e_wait_main "$E2E_PID"
    e2e_close_and_wait "$E2E_WINDOW" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

e2e_main "$@"
