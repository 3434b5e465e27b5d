#!/usr/bin/env bash
# Editing through the real window: a value typed into the grid lands in the file.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/mainwindow.sh"

sql() { # DB SQL: one value, as the sqlite3 shell prints it
    sqlite3 -batch -noheader "$1" "$2"
}

scenario_edit_cell_lands_in_file() {
    local dir db column cid rowid main value=edited-in-e2e
    dir=$(e2e_tmpdir)
    db="$dir/1.mdb"
    "$E2E_SAMPLE_DB" "$db" --rows 1000 >/dev/null || e2e_fail "make-sample-db failed"

    # The first text column that is not part of the key, and the first row as the
    # grid shows it (the order of "select * from Table1").
    read -r cid column <<<"$(sql "$db" "SELECT cid, name FROM pragma_table_info('Table1')
        WHERE pk = 0 AND (upper(type) LIKE '%TEXT%' OR upper(type) LIKE '%CHAR%')
        ORDER BY cid LIMIT 1" | tr '|' ' ')"
    [[ -n "$column" ]] || e2e_fail "the sample Table1 has no text column"
    rowid=$(sql "$db" "SELECT rowid FROM Table1 LIMIT 1")
    e2e_log "editing column $cid ($column) of the first row (rowid $rowid)"

    e2e_start_program "$dir"
    e2e_wait_main "$E2E_PID"
    main=$E2E_WINDOW
    e2e_wait_title "$main" "$(e2e_count_caption 1000)"
    e2e_dismiss_boxes "$E2E_PID" "$E2E_APP_TITLE" 1
    ((E2E_DISMISSED == 0)) || e2e_fail "$E2E_DISMISSED error boxes with a good database"

    # The grid sits at 7,14 in the client area: a title row, then the data rows.
    # A click near the left of the first data row makes its first column current
    # (the exact row height depends on the font); the keyboard then walks to the
    # text column, as Tab does from cell to cell.
    e2e_click "$main" 47 44
    e2e_key "$main" Home
    local i
    for ((i = 0; i < cid; i++)); do e2e_key "$main" Tab; done
    e2e_screenshot_window "$main" "$E2E_OUT/edit-before-typing.png"
    e2e_type "$main" "$value"
    e2e_key "$main" Down
    e2e_screenshot_window "$main" "$E2E_OUT/edit-after-leaving-row.png"

    e2e_close_and_wait "$main" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"

    e2e_expect_eq "$(sql "$db" "SELECT \"$column\" FROM Table1 WHERE rowid = $rowid")" "$value" \
        "$column of the first row in the file"
    e2e_expect_eq "$(sql "$db" "SELECT count(*) FROM Table1 WHERE \"$column\" = '$value'")" 1 \
        "rows holding the typed value"
}

# Rows far below the first ones: Ctrl+End reaches the last row and the mouse wheel takes the
# current row along with the rows in sight; what is typed there lands in those rows.
scenario_far_rows_by_keyboard_and_wheel() {
    local dir db column cid main offset
    dir=$(e2e_tmpdir)
    db="$dir/1.mdb"
    "$E2E_SAMPLE_DB" "$db" --rows 1000 >/dev/null || e2e_fail "make-sample-db failed"
    read -r cid column <<<"$(sql "$db" "SELECT cid, name FROM pragma_table_info('Table1')
        WHERE pk = 0 AND (upper(type) LIKE '%TEXT%' OR upper(type) LIKE '%CHAR%')
        ORDER BY cid LIMIT 1" | tr '|' ' ')"
    [[ -n "$column" ]] || e2e_fail "the sample Table1 has no text column"

    e2e_start_program "$dir"
    e2e_wait_main "$E2E_PID"
    main=$E2E_WINDOW
    e2e_wait_title "$main" "$(e2e_count_caption 1000)"

    e2e_click "$main" 47 44
    e2e_key "$main" Home
    local i
    for ((i = 0; i < cid; i++)); do e2e_key "$main" Tab; done
    e2e_key "$main" ctrl+End
    e2e_type "$main" "at-the-end"
    e2e_key "$main" Up
    e2e_screenshot_window "$main" "$E2E_OUT/far-rows-last-row.png"

    e2e_key "$main" ctrl+Home
    e2e_wheel_down "$main" 200 120 10
    e2e_type "$main" "after-the-wheel"
    e2e_key "$main" Down
    e2e_screenshot_window "$main" "$E2E_OUT/far-rows-after-wheel.png"

    e2e_close_and_wait "$main" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"

    e2e_expect_eq "$(sql "$db" "SELECT \"$column\" FROM Table1 LIMIT 1 OFFSET 999")" "at-the-end" \
        "$column of the last row"
    # Ten notches scroll well past the first screenful of rows; the row typed into is the
    # first one in sight then.
    offset=$(sql "$db" "SELECT count(*) FROM Table1 WHERE rowid < (SELECT rowid FROM Table1
        WHERE \"$column\" = 'after-the-wheel')")
    e2e_log "the wheel took the current row to row $offset"
    ((offset >= 20 && offset < 999)) || e2e_fail "the row typed into after the wheel is row $offset"
    e2e_expect_eq "$(sql "$db" "SELECT count(*) FROM Table1 WHERE \"$column\" = 'after-the-wheel'")" 1 \
        "rows holding the value typed after the wheel"
}

e2e_main "$@"
