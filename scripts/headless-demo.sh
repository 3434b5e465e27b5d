#!/usr/bin/env bash
# The program on a virtual display, used as a person would: it starts in DEMO_DIR, waits
# for the row count in its caption, presses "同步" and then "非同步", waits for each load
# time in 1.txt, saves a screenshot of the window and closes it. It prints the caption, the
# two load times and the screenshot's path, and exits 0 when all of that happened.
# Usage: scripts/headless-demo.sh BUILD_DIR DEMO_DIR [SCREENSHOT]
# (run.sh calls it on a machine without a display; it needs Xvfb, openbox, wmctrl,
# xdotool, xprop and ImageMagick's import.)
set -euo pipefail
(($# >= 2)) || { echo "usage: $0 BUILD_DIR DEMO_DIR [SCREENSHOT]" >&2; exit 2; }

here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
# The window and input functions of the end-to-end scenarios.
source "$here/../tests/e2e/lib.sh"
source "$here/../tests/e2e/mainwindow.sh"

E2E_BUILD=$(cd "$1" && pwd)
DEMO_DIR=$(cd "$2" && pwd)
DEMO_SHOT=${3:-$E2E_BUILD/demo.png}
E2E_PROGRAM=$E2E_BUILD/loadtimer
E2E_APP_TITLE=loadtimer
E2E_OUT=$E2E_BUILD/e2e
mkdir -p "$E2E_OUT"
# Starting the program and loading the table wait longer than a test would: the demo's
# table may be large.
E2E_TIMEOUT=${E2E_TIMEOUT:-60}

for tool in Xvfb openbox wmctrl xdotool xprop import; do
    command -v "$tool" >/dev/null 2>&1 || { echo "headless-demo: $tool is missing (./run.sh installs it)" >&2; exit 1; }
done

# The report's one line, as text: code page 936 turned into the terminal's UTF-8.
report_text() {
    iconv -f GB18030 -t UTF-8 "$(e2e_report_file)" | tr -d '\r\n'
}

shows_row_count() { # ID
    [[ "$(e2e_window_title "$1")" == " 共有"* ]]
}

scenario_demo() {
    local caption
    e2e_start_program "$DEMO_DIR"
    e2e_wait_main "$E2E_PID"
    e2e_wait_for "$E2E_TIMEOUT" "the row count in the caption" shows_row_count "$E2E_WINDOW"
    caption=$(e2e_window_title "$E2E_WINDOW")
    echo "caption:  \"$caption\""

    e2e_press_and_wait_for_report "$E2E_WINDOW" "$E2E_BUTTON1_CENTRE"
    echo "同步:     $(report_text)"
    e2e_press_and_wait_for_report "$E2E_WINDOW" "$E2E_BUTTON2_CENTRE"
    echo "非同步:   $(report_text)"

    e2e_screenshot_window "$E2E_WINDOW" "$DEMO_SHOT" 2>/dev/null
    echo "screenshot: $DEMO_SHOT"
    e2e_close_and_wait "$E2E_WINDOW" "$E2E_PID"
    e2e_expect_eq "$E2E_EXIT_CODE" 0 "the program's exit code"
}

E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/loadtimer-demo.XXXXXX")
trap 'rm -rf "$E2E_TMP"' EXIT
(e2e_run_one demo)
