#!/usr/bin/env bash
# Runs one fuzz target for a while, in the sanitizer build (built here when needed):
#   scripts/fuzz.sh TARGET [SECONDS]        TARGET: connectionstring storedsettings jetstream
#                                                   pgcopy sqlitefile; SECONDS: 60 by default
# New inputs go to build-asan/fuzz-corpus/TARGET (the seed corpus in tests/fuzz/corpus/TARGET
# is read, never written); an input that fails is saved under tests/fuzz/crashes/TARGET/,
# where every later build replays it (ctest -L fuzz). Prints the executions and exits
# non-zero on a finding.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
source scripts/sanitizers.sh

target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS] (TARGET: ${FUZZ_TARGETS[*]})}
seconds=${2:-60}
if [[ " ${FUZZ_TARGETS[*]} " != *" $target "* ]]; then
    echo "unknown fuzz target '$target' (one of: ${FUZZ_TARGETS[*]})" >&2
    exit 2
fi

configure_sanitizer_build >/dev/null
cmake --build "$SANITIZER_BUILD" --target "fuzz-$target" >/dev/null

work="$PWD/$SANITIZER_BUILD/fuzz-corpus/$target"
crashes="$PWD/tests/fuzz/crashes/$target"
mkdir -p "$work" "$crashes"
log="$SANITIZER_BUILD/fuzz-$target.log"
# -malloc_limit_mb: no input may make the code ask for much memory at once (a length read
# from the input is no reason to allocate it).
status=0
"$SANITIZER_BUILD/tests/fuzz/fuzz-$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="$crashes/" \
    "$work" "$PWD/tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
echo "fuzz $target: ${runs:-?} executions in $seconds s (log: $log)"
if ((status != 0)); then
    grep -E "ERROR|runtime error|Test unit written|deadly signal|Timeout|out-of-memory|malloc\(" "$log" | head -20 >&2 || true
    echo "fuzz $target: FAILED; the input is saved under $crashes/" >&2
fi
exit "$status"
