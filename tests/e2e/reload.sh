#!/usr/bin/env bash
# The timed reload through the real window: each button reloads the table in the
# background, the bar follows the rows, and the load time lands in 1.txt beside the
# program, whatever the current folder is.
#
# The report's place is the program's folder, shared by every scenario that presses
# a button: ctest runs them one at a time (RESOURCE_LOCK).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/mainwindow.sh"

readonly ROWS=200000
readonly JET_FILE="$(dirname "${BASH_SOURCE[0]}")/../data/jet/testV2000.mdb"

# start_on_rows N DIR: the program in DIR on a fresh sample 1.mdb of N rows, its main
# window up with the row count in the caption and no error box; sets MAIN.
start_on_rows() {
    local rows=$1 dir=$2
    "$E2E_SAMPLE_DB" "$dir/1.mdb" --rows "$rows" >/dev/null || e2e_fail "make-sample-db failed"
    rm -f "$(e2e_report_file)"
    e2e_start_program "$dir"
    e2e_wait_main "$E2E_PID" 60
    MAIN=$E2E_WINDOW
    e2e_wait_title "$MAIN" "$(e2e_count_caption "$rows")"
    [[ -z "$(e2e_visible_windows "$E2E_APP_TITLE" "$E2E_PID")" ]] || e2e_fail "an error box came up"
}

# press_and_wait_for_report CENTRE: clicks the button and waits for the new 1.txt; the
# caption keeps the row count.
press_and_wait_for_report() {
    e2e_press_and_wait_for_report "$MAIN" "$1"
    e2e_expect_eq "$(e2e_window_title "$MAIN")" "$(e2e_count_caption "$ROWS")" "caption after the reload"
}

scenario_reload_each_button() {
    local dir
    dir=$(e2e_tmpdir)
    start_on_rows "$ROWS" "$dir"
    e2e_log "Button1 (同步)"
    press_and_wait_for_report "$E2E_BUTTON1_CENTRE"
    e2e_log "Button2 (非同步)"
    press_and_wait_for_report "$E2E_BUTTON2_CENTRE"
    e2e_screenshot_window "$MAIN" "$E2E_OUT/reload-after-fetch.png"
    e2e_close_and_wait "$MAIN" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

# The database is looked for in the current folder, the report goes beside the program.
scenario_report_beside_program_from_another_folder() {
    local dir
    dir="$(e2e_tmpdir)/另一个 文件夹"
    mkdir -p "$dir"
    start_on_rows "$ROWS" "$dir"
    press_and_wait_for_report "$E2E_BUTTON2_CENTRE"
    [[ ! -e "$dir/1.txt" ]] || e2e_fail "1.txt was written into the current folder"
    e2e_close_and_wait "$MAIN" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

# Folders whose names are not UTF-8 (数据 in GB18030, as older Chinese systems name them):
# the program copied into one and started in another opens the 1.mdb there, counts it and
# writes 1.txt beside itself; so with a Jet file, read by the reader copied beside it.
scenario_folders_not_named_in_utf8() {
    local gb=$'\xca\xfd\xbe\xdd' bin data
    [[ -r "$JET_FILE" ]] || e2e_fail "the Jet test file is missing: $JET_FILE"
    bin="$(e2e_tmpdir)/$gb"
    data="$(e2e_tmpdir)/$gb"
    mkdir "$bin" "$data"
    cp "$E2E_BUILD/loadtimer" "$E2E_BUILD/loadtimer-jet-reader" "$bin/"
    E2E_PROGRAM="$bin/loadtimer"
    start_on_rows "$ROWS" "$data"
    press_and_wait_for_report "$E2E_BUTTON1_CENTRE"
    e2e_close_and_wait "$MAIN" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"

    cp "$JET_FILE" "$data/1.mdb"
    chmod u+w "$data/1.mdb"
    e2e_start_program "$data"
    e2e_wait_main "$E2E_PID" 60
    MAIN=$E2E_WINDOW
    e2e_wait_title "$MAIN" "$(e2e_count_caption 2)"
    [[ -z "$(e2e_visible_windows "$E2E_APP_TITLE" "$E2E_PID")" ]] || e2e_fail "an error box came up"
    e2e_press_and_wait_for_report "$MAIN" "$E2E_BUTTON2_CENTRE"
    e2e_close_and_wait "$MAIN" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

# pixel_is_bar_colour PNG X Y: true where the picture shows the filled part of the bar
# (the style's highlight blue), not the empty groove.
pixel_is_bar_colour() {
    local rgb
    rgb=$(convert "$1" -format '%[pixel:p{'"$2,$3"'}]' info:) || return 1
    rgb=${rgb#*(}
    rgb=${rgb%)}
    local red green blue
    IFS=', ' read -r red green blue _ <<<"$rgb"
    ((${blue%.*} > ${red%.*} + 60))
}

# A picture of the window while the rows arrive. A larger table, so that the fetch
# is still under way when the screen is taken.
scenario_screenshot_during_fetch() {
    local dir report shot="$E2E_OUT/reload-during-fetch.png"
    dir=$(e2e_tmpdir)
    # Enough rows that the load outlasts the click and the screenshot by seconds (about 2.5 s
    # at the speed measured: 4,000,000 rows a second; 2,000,000 rows once ended first).
    start_on_rows 10000000 "$dir"
    report=$(e2e_report_file)
    rm -f "$report"
    # shellcheck disable=SC2086
    e2e_click "$MAIN" $E2E_BUTTON1_CENTRE
    # The first progress comes within a fraction of a second; the whole load takes longer.
    sleep 0.3
    e2e_screenshot_window "$MAIN" "$shot"
    [[ ! -e "$report" ]] || e2e_fail "the fetch had ended before the screenshot; it shows no fetch"
    # ProgressBar1 sits at 8,272 (449x16) in the client area; the picture has the frame.
    local left=0 right=0 top=0 bottom=0 extents
    extents=$(xprop -id "$MAIN" _NET_FRAME_EXTENTS | sed -n 's/^_NET_FRAME_EXTENTS(CARDINAL) = //p')
    [[ -z "$extents" ]] || IFS=', ' read -r left right top bottom <<<"$extents"
    pixel_is_bar_colour "$shot" $((left + 12)) $((top + 280)) ||
        e2e_fail "the bar shows no progress in $shot"
    ! pixel_is_bar_colour "$shot" $((left + 450)) $((top + 280)) ||
        e2e_fail "the bar is full in $shot"
    e2e_wait_for 180 "1.txt appears beside the program" test -s "$report"
    e2e_check_report "$report"
    e2e_close_and_wait "$MAIN" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

# A 1.txt that may not be replaced (no write permission) and a state folder that cannot be
# made (its parent is a file): the load says so in one box that names the last place tried
# and gives the time, and the old report stays as it was, with nothing left beside it.
scenario_report_that_cannot_be_replaced_is_said() {
    local dir report old folder text
    dir=$(e2e_tmpdir)
    : >"$E2E_SCENARIO_TMP/blocked"
    export XDG_STATE_HOME="$E2E_SCENARIO_TMP/blocked"
    start_on_rows 20000 "$dir"
    report=$(e2e_report_file)
    folder=$(dirname "$report")
    rm -f "$report"
    printf 'an earlier report\r\n' >"$report"
    chmod 444 "$report"
    old=$(od -An -tx1 "$report" | tr -d ' \n')
    # shellcheck disable=SC2086
    e2e_click "$MAIN" $E2E_BUTTON1_CENTRE
    e2e_wait_any "$E2E_PID" 60 "$E2E_APP_TITLE" || { rm -f "$report"; e2e_fail "no box after the load"; }
    e2e_screenshot "$E2E_OUT/report-not-replaced-box.png"
    text=$(e2e_box_text "$E2E_WINDOW") || text=
    [[ "$text" =~ ^"The load time could not be written to $E2E_SCENARIO_TMP/blocked/loadtimer: Not a directory. The load took "[0-9]+(\.[0-9]+)?" seconds."$ ]] ||
        { rm -f "$report"; e2e_fail "the box says: $text"; }
    e2e_dismiss_boxes "$E2E_PID" "$E2E_APP_TITLE" 2
    e2e_expect_eq "$E2E_DISMISSED" 1 "boxes after the load"
    e2e_expect_eq "$(od -An -tx1 "$report" | tr -d ' \n')" "$old" "1.txt after the load"
    e2e_expect_eq "$(find "$folder" -maxdepth 1 -name '1.txt?*' | wc -l)" 0 "temporary files beside 1.txt"
    rm -f "$report"
    e2e_close_and_wait "$MAIN" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

file_replaced() { # FILE INODE: FILE is another file than the one that had INODE
    [[ "$(stat -c %i "$1" 2>/dev/null)" != "$2" ]]
}

# The program copied into a folder that is not the user's (another user's, as /usr/bin is not
# an ordinary user's), run by an ordinary user: the first reload's report goes to the user's
# state folder, made for them alone, and a box says where; the second goes there silently;
# nothing is written into the program's folder.
scenario_report_in_the_state_folder() {
    local base bin data home state report text expected main inode
    [[ $(id -u) == 0 ]] || { e2e_log "SKIP: needs root to run the program as another user"; exit 77; }
    base=$(e2e_tmpdir)
    chmod 755 "$E2E_TMP" "$E2E_SCENARIO_TMP" "$base"
    bin="$base/bin" data="$base/data" home="$base/home"
    mkdir -p "$bin" "$data" "$home"
    cp "$E2E_PROGRAM" "$bin/loadtimer"
    chmod 755 "$bin" "$bin/loadtimer"
    "$E2E_SAMPLE_DB" "$data/1.mdb" --rows 20000 >/dev/null || e2e_fail "make-sample-db failed"
    chown -R nobody:nogroup "$data" "$home"
    # The program's folder is root's: not the user's, open to everyone but writable by its owner.
    state="$home/state"
    report="$state/loadtimer/1.txt"
    E2E_PROGRAM_LOG="$E2E_SCENARIO_TMP/program-nobody.log"
    (cd "$data" && exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
        env HOME="$home" XDG_STATE_HOME="$state" "$bin/loadtimer") >"$E2E_PROGRAM_LOG" 2>&1 &
    E2E_PID=$!
    E2E_PIDS+=("$E2E_PID")
    e2e_log "started loadtimer as nobody (pid $E2E_PID) in $data"
    e2e_wait_main "$E2E_PID" 60
    main=$E2E_WINDOW
    e2e_wait_title "$main" "$(e2e_count_caption 20000)"

    # shellcheck disable=SC2086
    e2e_click "$main" $E2E_BUTTON1_CENTRE
    e2e_wait_any "$E2E_PID" 60 "$E2E_APP_TITLE" || e2e_fail "no box after the first load"
    e2e_screenshot "$E2E_OUT/report-in-state-folder-box.png"
    text=$(e2e_box_text "$E2E_WINDOW")
    expected="The load time was written to $report, because the program's folder $bin is not yours to write into."
    e2e_expect_eq "$text" "$expected" "the box's text"
    e2e_dismiss_boxes "$E2E_PID" "$E2E_APP_TITLE" 2
    e2e_expect_eq "$E2E_DISMISSED" 1 "boxes after the first load"
    e2e_check_report "$report"
    e2e_expect_eq "$(stat -c '%U %a' "$state/loadtimer")" "nobody 700" "the state folder's owner and mode"

    # The report is there now: the next one takes its place (a new file) without a word.
    inode=$(stat -c %i "$report")
    # shellcheck disable=SC2086
    e2e_click "$main" $E2E_BUTTON2_CENTRE
    e2e_wait_for 120 "a new 1.txt in the state folder" file_replaced "$report" "$inode"
    e2e_check_report "$report"
    if e2e_wait_any "$E2E_PID" 2 "$E2E_APP_TITLE"; then
        e2e_fail "a box came up after the second load"
    fi
    e2e_expect_eq "$(ls -A "$bin")" loadtimer "the program's folder"
    e2e_close_and_wait "$main" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
}

e2e_main "$@"
