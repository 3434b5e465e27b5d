#!/usr/bin/env bash
# Installs what the tests need, builds (Release, build/) and runs every test (unit,
# widget and end-to-end) through ctest, then the sanitizer passes and the fuzz targets.
# Exits non-zero when anything fails; prints the time of each section at the end.
# Each build is a preset of CMakePresets.json (release, tsan, asan), which also makes every
# compiler warning an error there (./run.sh's own build does not).
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

timings=()
section_start=$SECONDS
# Ends the current section: its name and time go into the summary.
section_done() {
    timings+=("$(printf '%-60s %5d s' "$1" $((SECONDS - section_start)))")
    section_start=$SECONDS
}
summary() {
    echo
    echo "---- time of each section ----"
    printf '%s\n' "${timings[@]}"
    printf '%-60s %5d s\n' "total" "$SECONDS"
}
trap summary EXIT

source scripts/packages.sh
scripts/install-packages.sh "${TEST_PACKAGES[@]}"
scripts/install-locale.sh de_DE.UTF-8
scripts/install-locale.sh zh_CN.GB18030
scripts/install-locale.sh en_US.UTF-8
scripts/install-locale.sh zh_CN.UTF-8
section_done "packages"

# The sources' layout first: it takes a second, and a failure names the files to mend.
status=0
scripts/check-format.sh || status=1
section_done "layout of the sources (clang-format)"

cmake --preset release
cmake --build --preset release
section_done "build (Release)"

# Every run below always happens; a failure in any makes the script fail.
ctest --preset release || status=1
section_done "tests (Release: unit, e2e, fuzz replays)"

# ---- ThreadSanitizer ---------------------------------------------------------------
# The tests of the background fetch run once more in a ThreadSanitizer build, so that
# the hand-over between the fetch worker and the user-interface thread is checked
# rather than hoped for. Only these targets are built there (the tsan build preset names
# them, and its test preset runs them), to keep the run short.
# (Tests that paint a shown window stay out: Qt paints through a thread pool of its own
# whose locking the tool cannot see.)
# The test preset's TSAN_OPTIONS has die_after_fork=0: the Jet engine starts its reader with
# posix_spawn, which glibc runs as a clone sharing the parent's memory, so the tool takes the
# parent for a child of a fork and would stop it at its next thread start; the spawned child
# only execs the reader.
if cmake --preset tsan && cmake --build --preset tsan; then
    ctest --preset tsan || status=1
else
    status=1
fi
section_done "ThreadSanitizer (build and fetch tests)"

# ---- AddressSanitizer and UndefinedBehaviorSanitizer, fuzzing ------------------------
# The whole suite once more in a clang build with both sanitizers (stop at the first report,
# leaks checked at each program's end), which replays the fuzz corpora and every saved crash
# as well; then loadbench's reload loop in the same build (no leak may grow with reloads),
# and each fuzz target for a short while.
source scripts/sanitizers.sh
if configure_sanitizer_build && cmake --build --preset asan; then
    section_done "sanitizers: build (clang, address+undefined, fuzz targets)"
    ctest --preset asan || status=1
    section_done "sanitizers: tests (unit, e2e, fuzz replays)"
    { "$SANITIZER_BUILD/make-sample-db" "$SANITIZER_BUILD/reloads.db" --rows 2000 --force >/dev/null &&
        QT_QPA_PLATFORM=offscreen "$SANITIZER_BUILD/loadbench" run "$SANITIZER_BUILD/reloads.db" --reloads 50 \
            >"$SANITIZER_BUILD/reloads.log" 2>&1; } || { status=1; tail -40 "$SANITIZER_BUILD/reloads.log" >&2 || true; }
    # (Resident memory there includes the sanitizer's quarantine of freed blocks, 256 MiB at
    # most, so its growth is read from the Release build's loadbench, not from this run.)
    grep -h "^reloads:" "$SANITIZER_BUILD/reloads.log" || true
    section_done "sanitizers: loadbench --reloads 50"
    for target in "${FUZZ_TARGETS[@]}"; do
        scripts/fuzz.sh "$target" 20 || status=1
    done
    section_done "fuzzing (${#FUZZ_TARGETS[@]} targets, 20 s each)"
else
    status=1
    section_done "sanitizers: build (failed)"
fi
exit "$status"
