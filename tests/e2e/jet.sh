#!/usr/bin/env bash
# A genuine Jet file as 1.mdb: the program opens it read-only, shows Table1 and its row count,
# and reloads it in both fetch modes, writing the report each time; the file stays as it was.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/mainwindow.sh"

readonly JET_FILE="$(dirname "${BASH_SOURCE[0]}")/../data/jet/testV2000.mdb"


no_reader_left() { ! pgrep -P "$E2E_PID" -f loadtimer-jet-reader >/dev/null; }

scenario_jet_file_count_and_reloads() {
    local dir main
    [[ -r "$JET_FILE" ]] || e2e_fail "the Jet test file is missing: $JET_FILE"
    dir=$(e2e_tmpdir)
    cp "$JET_FILE" "$dir/1.mdb"
    chmod u+w "$dir/1.mdb"
    rm -f "$(e2e_report_file)"
    e2e_start_program "$dir"

    e2e_wait_main_without_error "$E2E_PID" "$E2E_TIMEOUT" "an error box came up for a genuine Jet file"
    main=$E2E_WINDOW
    e2e_wait_title "$main" "$(e2e_count_caption 2)" 10
    e2e_screenshot_window "$main" "$E2E_OUT/jet-started.png"

    local centre
    for centre in "$E2E_BUTTON1_CENTRE" "$E2E_BUTTON2_CENTRE"; do
        e2e_press_and_wait_for_report "$main" "$centre"
    done
    e2e_wait_for 10 "every reader process has ended" no_reader_left
    e2e_screenshot_window "$main" "$E2E_OUT/jet-reloaded.png"

    e2e_close_and_wait "$main" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "exit code"
    cmp -s "$JET_FILE" "$dir/1.mdb" || e2e_fail "1.mdb was changed"
}

e2e_main "$@"
