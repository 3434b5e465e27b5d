#!/usr/bin/env bash
# Editing through the real window: a value typed into the grid lands in the file.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/mainwindow.sh"

sql() { # DB SQL: one value, as the sqlite3 shell prints it
    sqlite3 -batch -noheader "$1" "$2"
}

# start_in_text_column ROWS: the program on a fresh sample 1.mdb of ROWS rows, no error
# box, and the current cell in the first row's first text column that is not part of
# the key. Sets DB, COLUMN (its name), CID (its position) and MAIN.
start_in_text_column() {
    local rows=$1 dir
    dir=$(e2e_tmpdir)
    DB="$dir/1.mdb"
    "$E2E_SAMPLE_DB" "$DB" --rows "$rows" >/dev/null || e2e_fail "make-sample-db failed"
    read -r CID COLUMN <<<"$(sql "$DB" "SELECT cid, name FROM pragma_table_info('Table1')
        WHERE pk = 0 AND (upper(type) LIKE '%TEXT%' OR upper(type) LIKE '%CHAR%')
        ORDER BY cid LIMIT 1" | tr '|' ' ')"
    [[ -n "$COLUMN" ]] || e2e_fail "the sample Table1 has no text column"

    e2e_start_program "$dir"
    e2e_wait_main "$E2E_PID"
    MAIN=$E2E_WINDOW
    e2e_wait_title "$MAIN" "$(e2e_count_caption "$rows")"
    e2e_dismiss_boxes "$E2E_PID" "$E2E_APP_TITLE" 1
    ((E2E_DISMISSED == 0)) || e2e_fail "$E2E_DISMISSED error boxes with a good database"

    # The grid sits at 7,14 in the client area: a title row, then the data rows.
    # A click near the left of the first data row makes its first column current
    # (the exact row height depends on the font); the keyboard then walks to the
    # text column, as Tab does from cell to cell.
    e2e_click "$MAIN" 47 44
    e2e_key "$MAIN" Home
    local i
    for ((i = 0; i < CID; i++)); do e2e_key "$MAIN" Tab; done
}

scenario_edit_cell_lands_in_file() {
    local rowid value=edited-in-e2e
    start_in_text_column 1000
    # The first row as the grid shows it (the order of "select * from Table1").
    rowid=$(sql "$DB" "SELECT rowid FROM Table1 LIMIT 1")
    e2e_log "editing column $CID ($COLUMN) of the first row (rowid $rowid)"

    e2e_screenshot_window "$MAIN" "$E2E_OUT/edit-before-typing.png"
    e2e_type "$MAIN" "$value"
    e2e_key "$MAIN" Down
    e2e_screenshot_window "$MAIN" "$E2E_OUT/edit-after-leaving-row.png"

    e2e_close_and_wait "$MAIN" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"

    e2e_expect_eq "$(sql "$DB" "SELECT \"$COLUMN\" FROM Table1 WHERE rowid = $rowid")" "$value" \
        "$COLUMN of the first row in the file"
    e2e_expect_eq "$(sql "$DB" "SELECT count(*) FROM Table1 WHERE \"$COLUMN\" = '$value'")" 1 \
        "rows holding the typed value"
}

# Rows far below the first ones: Ctrl+End reaches the last row and the mouse wheel takes the
# current row along with the rows in sight; what is typed there lands in those rows.
scenario_far_rows_by_keyboard_and_wheel() {
    local offset
    start_in_text_column 1000
    e2e_key "$MAIN" ctrl+End
    e2e_type "$MAIN" "at-the-end"
    e2e_key "$MAIN" Up
    e2e_screenshot_window "$MAIN" "$E2E_OUT/far-rows-last-row.png"

    e2e_key "$MAIN" ctrl+Home
    e2e_wheel_down "$MAIN" 200 120 10
    e2e_type "$MAIN" "after-the-wheel"
    e2e_key "$MAIN" Down
    e2e_screenshot_window "$MAIN" "$E2E_OUT/far-rows-after-wheel.png"

    e2e_close_and_wait "$MAIN" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"

    e2e_expect_eq "$(sql "$DB" "SELECT \"$COLUMN\" FROM Table1 LIMIT 1 OFFSET 999")" "at-the-end" \
        "$COLUMN of the last row"
    # Ten notches scroll well past the first screenful of rows; the row typed into is the
    # first one in sight then.
    offset=$(sql "$DB" "SELECT count(*) FROM Table1 WHERE rowid < (SELECT rowid FROM Table1
        WHERE \"$COLUMN\" = 'after-the-wheel')")
    e2e_log "the wheel took the current row to row $offset"
    ((offset >= 20 && offset < 999)) || e2e_fail "the row typed into after the wheel is row $offset"
    e2e_expect_eq "$(sql "$DB" "SELECT count(*) FROM Table1 WHERE \"$COLUMN\" = 'after-the-wheel'")" 1 \
        "rows holding the value typed after the wheel"
}

# tab_to_column NAME: from the text column, Tab walks on to column NAME (after it).
tab_to_column() {
    local cid i
    cid=$(sql "$DB" "SELECT cid FROM pragma_table_info('Table1') WHERE name = '$1'")
    [[ -n "$cid" && "$cid" -gt "$CID" ]] || e2e_fail "the sample Table1 has no column $1 after $COLUMN"
    for ((i = CID; i < cid; i++)); do e2e_key "$MAIN" Tab; done
}

# A value the integer column cannot take, then a press in the scroll bar's trough, held
# down: the press takes the row out of sight, which writes it. One error box says why, the
# program goes on, and the value typed stays in the grid (the first row is still current).
scenario_bad_value_then_trough_press() {
    local age boxes
    start_in_text_column 1000
    tab_to_column Age
    age=$(sql "$DB" "SELECT Age FROM Table1 LIMIT 1")
    e2e_type "$MAIN" abc
    e2e_screenshot_window "$MAIN" "$E2E_OUT/trough-before-press.png"

    # The grid's vertical scroll bar is at its right edge (7 + 450), the trough below the
    # slider, which stands at the top.
    e2e_activate "$MAIN"
    xdotool mousemove --window "$MAIN" --sync 449 200 mousedown 1
    e2e_wait_any "$E2E_PID" 10 "$E2E_APP_TITLE" || {
        xdotool mouseup 1
        e2e_fail "no error box after the press"
    }
    # The user holds the button a while longer; a held scroll bar steps again every 50 ms.
    sleep 1.5
    xdotool mouseup 1
    sleep 0.5
    e2e_screenshot "$E2E_OUT/trough-press-box.png"
    boxes=$(e2e_visible_windows "$E2E_APP_TITLE" "$E2E_PID" | wc -l)
    e2e_expect_eq "$boxes" 1 "error boxes on the screen after the press"
    e2e_dismiss_boxes "$E2E_PID" "$E2E_APP_TITLE" 2
    e2e_expect_eq "$E2E_DISMISSED" 1 "error boxes dismissed"
    e2e_running "$E2E_PID" || e2e_fail "the program ended"
    e2e_screenshot_window "$MAIN" "$E2E_OUT/trough-after-box.png"

    # The row is still being edited with the typed value: Esc gives it up, and the program
    # closes without another word.
    e2e_key "$MAIN" Escape
    e2e_close_and_wait "$MAIN" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
    e2e_expect_eq "$(sql "$DB" "SELECT Age FROM Table1 LIMIT 1")" "$age" "Age of the first row in the file"
}

# Closing the window with a value typed that the column cannot take: the window does not
# drop it unasked. One question names the problem and offers "Discard the change" or "Keep
# editing"; Keep editing (Enter) leaves the window and the editor open, and the typing goes
# on in it; asked again (Alt+F4 this time), Discard the change closes the program, exit code
# 0, and the file keeps the old value.
scenario_bad_value_then_close() {
    local age text boxes
    start_in_text_column 1000
    tab_to_column Age
    age=$(sql "$DB" "SELECT Age FROM Table1 LIMIT 1")
    e2e_type "$MAIN" abc

    # The close box of the frame.
    e2e_close "$MAIN"
    e2e_wait_any "$E2E_PID" 10 "$E2E_APP_TITLE" || e2e_fail "no question when closing"
    local box=$E2E_WINDOW
    sleep 0.3
    e2e_screenshot "$E2E_OUT/close-bad-value-question.png"
    boxes=$(e2e_visible_windows "$E2E_APP_TITLE" "$E2E_PID" | wc -l)
    e2e_expect_eq "$boxes" 1 "boxes on the screen when closing"
    text=$(e2e_box_text "$box")
    e2e_log "the question: $text"
    [[ "$text" == *abc* && "$text" == *"row 1"* && "$text" == *"keep editing"* ]] ||
        e2e_fail "the question does not name the row's problem: $text"
    # Enter: Keep editing, the default.
    e2e_key "$box" Return
    e2e_wait_window_gone "$box"
    sleep 0.5
    e2e_running "$E2E_PID" || e2e_fail "the program ended after Keep editing"
    e2e_window_mapped "$MAIN" || e2e_fail "the window went after Keep editing"
    # The editor is still open with the text: what is typed now goes on after it.
    e2e_type "$MAIN" 9
    e2e_screenshot_window "$MAIN" "$E2E_OUT/close-bad-value-kept.png"

    # Alt+F4 asks again; Discard the change (Alt+D) closes the program.
    e2e_key "$MAIN" alt+F4
    e2e_wait_any "$E2E_PID" 10 "$E2E_APP_TITLE" || e2e_fail "no question at the second close"
    box=$E2E_WINDOW
    text=$(e2e_box_text "$box")
    [[ "$text" == *abc9* ]] || e2e_fail "the second question does not show the input typed on: $text"
    e2e_key "$box" alt+d
    e2e_wait_exit "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
    e2e_expect_eq "$(sql "$DB" "SELECT Age FROM Table1 LIMIT 1")" "$age" "Age of the first row in the file"
}

# A value the column cannot take, then a reload button: the reload is refused with one box
# that says why and that Esc gives the change up; after it the grid has the focus, so Esc
# does that at once, and the next press reloads.
scenario_bad_value_then_reload_refused() {
    local age text
    start_in_text_column 1000
    tab_to_column Age
    age=$(sql "$DB" "SELECT Age FROM Table1 LIMIT 1")
    e2e_type "$MAIN" abc
    rm -f "$(e2e_report_file)"
    # shellcheck disable=SC2086 # "X Y"
    e2e_click "$MAIN" $E2E_BUTTON1_CENTRE
    e2e_wait_any "$E2E_PID" 10 "$E2E_APP_TITLE" || e2e_fail "no box after the refused reload"
    local box=$E2E_WINDOW
    sleep 0.3
    e2e_screenshot "$E2E_OUT/reload-refused-box.png"
    text=$(e2e_box_text "$box")
    e2e_log "the box: $text"
    [[ "$text" == *abc* && "$text" == *"press Esc to give the change up"* ]] ||
        e2e_fail "the refusal does not say that Esc gives the change up: $text"
    e2e_key "$box" Return
    e2e_wait_window_gone "$box"
    [[ ! -e "$(e2e_report_file)" ]] || e2e_fail "a reload ran although the row could not be written"

    # Esc, as the box says: the grid has the focus and gives the change up.
    e2e_key "$MAIN" Escape
    e2e_press_and_wait_for_report "$MAIN" "$E2E_BUTTON1_CENTRE"
    e2e_screenshot_window "$MAIN" "$E2E_OUT/reload-after-esc.png"
    e2e_close_and_wait "$MAIN" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
    e2e_expect_eq "$(sql "$DB" "SELECT Age FROM Table1 LIMIT 1")" "$age" "Age of the first row in the file"
}

# Typed text that was never written: a press of a reload button writes it before the
# reload, and closing the window writes it before the program ends.
scenario_typed_value_written_by_reload_and_close() {
    local rowid
    start_in_text_column 1000
    rowid=$(sql "$DB" "SELECT rowid FROM Table1 LIMIT 1")
    e2e_type "$MAIN" "before-the-reload"
    e2e_press_and_wait_for_report "$MAIN" "$E2E_BUTTON1_CENTRE"
    e2e_expect_eq "$(sql "$DB" "SELECT \"$COLUMN\" FROM Table1 WHERE rowid = $rowid")" "before-the-reload" \
        "$COLUMN of the first row after the reload"
    e2e_screenshot_window "$MAIN" "$E2E_OUT/typed-after-reload.png"

    # The reload starts on the first row; back in its text column, type again and close.
    e2e_click "$MAIN" 47 44
    e2e_key "$MAIN" Home
    local i
    for ((i = 0; i < CID; i++)); do e2e_key "$MAIN" Tab; done
    e2e_type "$MAIN" "before-the-close"
    e2e_close_and_wait "$MAIN" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
    e2e_expect_eq "$(sql "$DB" "SELECT \"$COLUMN\" FROM Table1 WHERE rowid = $rowid")" "before-the-close" \
        "$COLUMN of the first row after closing"
}

# The grid in a window's picture (e2e_screenshot_window): its lines are one colour, and
# the lines that run through the picture's middle part in that colour are the lines between
# the data rows. grid_lines FILE sets LINE (the colour), ROW_LINES (the
# y of those lines, top first) and COLUMN_LINES (the x of the lines between the columns,
# left first, across the third data row).
grid_lines() {
    local found
    found=$(convert "$1" -crop "300x120+40+50" +repage txt:- |
        awk 'NR > 1 { split($1, p, /[,:]/); n[p[2] " " $3]++ }
             END { for (k in n) if (n[k] > 280) print k }' | sort -n | awk '$2 != "#FFFFFF"')
    [[ -n "$found" ]] || e2e_fail "no grid lines in $1"
    # The titles' lower edge may have a colour of its own: the lines' colour is the most frequent.
    LINE=$(cut -d' ' -f2 <<<"$found" | sort | uniq -c | sort -rn | awk 'NR == 1 { print $2 }')
    ROW_LINES=()
    local y
    for y in $(awk -v c="$LINE" '$2 == c { print $1 + 50 }' <<<"$found"); do ROW_LINES+=("$y"); done
    ((${#ROW_LINES[@]} >= 3)) || e2e_fail "fewer than three row lines in $1"
    COLUMN_LINES=()
    local x
    for x in $(convert "$1" -crop "x1+0+$((ROW_LINES[1] + 9))" +repage txt:- |
        awk -v c="$LINE" 'NR > 1 && $3 == c { split($1, p, ","); print p[1] }'); do COLUMN_LINES+=("$x"); done
    ((${#COLUMN_LINES[@]} >= 3)) || e2e_fail "fewer than three column lines in $1"
}

# cell_picture FILE ROW COLUMN OUT: the inside of a cell (ROW from 1, COLUMN from 0 for the
# first data column), after grid_lines FILE.
cell_picture() {
    local top=$((${2} == 1 ? ROW_LINES[0] - 17 : ROW_LINES[$2 - 2] + 1))
    local left=$((COLUMN_LINES[$3 - 1] + 1)) right=$((COLUMN_LINES[$3] - 1))
    convert "$1" -crop "$((right - left))x16+$left+$top" +repage "$4"
}

# non_white_pixels FILE
non_white_pixels() {
    convert "$1" txt:- | awk 'NR > 1 && $3 != "#FFFFFF"' | wc -l
}

# NULL in sight at the open, in a text column beside an empty text and a text "NULL"; then
# Ctrl+End brings the seven-digit keys of a 2,000,000-row sample into sight, and the key
# column widens so that they show whole; Ctrl+0 sets a text cell of the last row to NULL,
# which lands in the file when the row is left.
scenario_null_and_widened_column() {
    local dir before after
    dir=$(e2e_tmpdir)
    DB="$dir/1.mdb"
    "$E2E_SAMPLE_DB" "$DB" --rows 2000000 >/dev/null || e2e_fail "make-sample-db failed"
    sql "$DB" "UPDATE Table1 SET Email = NULL WHERE ID = 1; UPDATE Table1 SET Email = '' WHERE ID = 2;
        UPDATE Table1 SET Email = 'NULL' WHERE ID = 3"
    e2e_start_program "$dir"
    # The wait box of the long start-up may come first, and go.
    local caption deadline=$((SECONDS + 60)) id
    caption=$(e2e_count_caption 2000000)
    MAIN=
    while [[ -z "$MAIN" ]]; do
        for id in $(e2e_main_windows "$E2E_PID"); do
            [[ "$(e2e_window_title "$id" 2>/dev/null || true)" != "$caption" ]] || MAIN=$id
        done
        e2e_running "$E2E_PID" || e2e_fail "the program ended before its main window appeared"
        ((SECONDS < deadline)) || e2e_fail "no window captioned '$caption' within 60 s"
        sleep 0.1
    done
    [[ -z "$(e2e_visible_windows "$E2E_APP_TITLE" "$E2E_PID")" ]] || e2e_fail "an error box came up"
    e2e_click "$MAIN" 47 44
    e2e_key "$MAIN" Home
    e2e_screenshot_window "$MAIN" "$E2E_OUT/null-at-open.png"

    # The Email column, the third data column, of the first three rows: NULL, '' and 'NULL'.
    local shot="$E2E_OUT/null-at-open.png" cells="$E2E_SCENARIO_TMP" null empty word
    grid_lines "$shot"
    before=${COLUMN_LINES[0]}
    cell_picture "$shot" 1 2 "$cells/null.png"
    cell_picture "$shot" 2 2 "$cells/empty.png"
    cell_picture "$shot" 3 2 "$cells/word.png"
    null=$(non_white_pixels "$cells/null.png")
    empty=$(non_white_pixels "$cells/empty.png")
    word=$(non_white_pixels "$cells/word.png")
    e2e_log "drawn pixels in the Email cells: NULL $null, empty text $empty, text 'NULL' $word"
    e2e_expect_eq "$empty" 0 "drawn pixels in the cell of an empty text"
    ((null > 0)) || e2e_fail "the NULL cell is blank in $shot"
    [[ "$(compare -metric AE "$cells/null.png" "$cells/word.png" null: 2>&1 || true)" != 0 ]] ||
        e2e_fail "NULL and the text 'NULL' look the same in $shot"

    e2e_key "$MAIN" ctrl+End
    sleep 0.5
    shot="$E2E_OUT/widened-after-ctrl-end.png"
    e2e_screenshot_window "$MAIN" "$shot"
    grid_lines "$shot"
    after=${COLUMN_LINES[0]}
    e2e_log "the ID column ends at x $before at the open, at x $after with the last rows in sight"
    ((after > before + 10)) || e2e_fail "the ID column did not widen for the seven-digit keys"
    # Tab to the Name column, Ctrl+0, and Up leaves the row, which writes it.
    e2e_key "$MAIN" Tab ctrl+0
    sleep 0.3
    e2e_screenshot_window "$MAIN" "$E2E_OUT/null-set-by-ctrl-0.png"
    e2e_key "$MAIN" Up
    sleep 0.3
    e2e_screenshot_window "$MAIN" "$E2E_OUT/null-written.png"

    e2e_close_and_wait "$MAIN" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
    e2e_expect_eq "$(sql "$DB" "SELECT typeof(Name) FROM Table1 WHERE ID = 2000000")" null \
        "the Name of the last row in the file"
    e2e_expect_eq "$(sql "$DB" "SELECT count(*) FROM Table1 WHERE Name IS NULL AND ID > 1999000")" \
        "$(($(sql "$DB" "SELECT count(*) FROM Table1 WHERE Name IS NULL AND ID > 1999000 AND ID < 2000000") + 1))" \
        "rows of the last thousand whose Name is NULL"
}

e2e_main "$@"
