#!/usr/bin/env bash
# Installs what the tests need, builds (Release, build/) and runs every test (unit,
# widget and end-to-end) through ctest. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

source scripts/packages.sh
scripts/install-packages.sh "${TEST_PACKAGES[@]}"
scripts/install-locale.sh de_DE.UTF-8

if [[ ! -f build/build.ninja ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build

# Both runs below always happen; a failure in either makes the script fail.
status=0
ctest --test-dir build --output-on-failure --no-tests=error || status=1

# ---- ThreadSanitizer ---------------------------------------------------------------
# The tests of the background fetch run once more in a ThreadSanitizer build, so that
# the hand-over between the fetch worker and the user-interface thread is checked
# rather than hoped for. Only these targets are built there, to keep the run short.
# (Tests that paint a shown window stay out: Qt paints through a thread pool of its own
# whose locking the tool cannot see.)
TSAN_TESTS=(tst_backgroundfetch tst_snapshot tst_sqliteengine tst_sqlitelockwait tst_reload)
if [[ ! -f build-tsan/build.ninja ]]; then
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLOADTIMER_SANITIZE=thread
fi
if cmake --build build-tsan --target "${TSAN_TESTS[@]}"; then
    TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
        ctest --test-dir build-tsan --output-on-failure --no-tests=error \
        -R "^($(IFS='|'; echo "${TSAN_TESTS[*]}"))\$" || status=1
else
    status=1
fi
exit "$status"
