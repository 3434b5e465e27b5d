#!/usr/bin/env bash
# Installs what the tests need, builds (Release, build/) and runs every test (unit,
# widget and end-to-end) through ctest. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

source scripts/packages.sh
scripts/install-packages.sh "${TEST_PACKAGES[@]}"

if [[ ! -f build/build.ninja ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build

ctest --test-dir build --output-on-failure --no-tests=error

# ---- ThreadSanitizer ---------------------------------------------------------------
# Reserved: the background-fetch tests also run once in a separate ThreadSanitizer
# build (build-tsan, -DLOADTIMER_SANITIZE=thread), so that the hand-over between the
# worker and the user-interface thread is checked. Added together with those tests.
