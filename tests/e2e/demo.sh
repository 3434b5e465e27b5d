#!/usr/bin/env bash
# The headless demo that run.sh runs on a machine without a display: it must print the
# caption, both load times and the screenshot's path, leave a screenshot of the window,
# and end with exit code 0.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/mainwindow.sh"

readonly DEMO_SCRIPT="$(dirname "${BASH_SOURCE[0]}")/../../scripts/headless-demo.sh"

scenario_headless_demo() {
    local dir out rc=0 width height
    dir=$(e2e_tmpdir)
    "$E2E_SAMPLE_DB" "$dir/1.mdb" --rows 3000 >/dev/null
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY bash "$DEMO_SCRIPT" "$E2E_BUILD" "$dir" "$dir/demo.png" 2>"$dir/demo.err") || rc=$?
    e2e_log "the demo printed:"$'\n'"$out"
    ((rc == 0)) || e2e_fail "the demo ended with exit code $rc: $(cat "$dir/demo.err")"
    grep -qxF "caption:  \"$(e2e_count_caption 3000)\"" <<<"$out" || e2e_fail "no caption line"
    grep -qE '^同步: +载入全部的资料共花了[0-9.]+秒$' <<<"$out" || e2e_fail "no load time of 同步"
    grep -qE '^非同步: +载入全部的资料共花了[0-9.]+秒$' <<<"$out" || e2e_fail "no load time of 非同步"
    grep -qxF "screenshot: $dir/demo.png" <<<"$out" || e2e_fail "no screenshot line"
    # The window with its frame: at least the stored outer size.
    read -r width height < <(identify -format '%w %h' "$dir/demo.png")
    ((width >= 476 && height >= 357)) || e2e_fail "the screenshot is ${width}x${height}"
    cp "$dir/demo.png" "$E2E_OUT/headless-demo.png"
}

e2e_main "$@"
