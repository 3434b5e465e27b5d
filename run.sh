#!/usr/bin/env bash
# Installs what the program needs, builds it (Release, build/), makes a sample
# database demo/1.mdb when there is none, and starts the program in demo/.
# Arguments are passed on to the program (-iconic, -maximized).
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run.sh: there is no display (DISPLAY and WAYLAND_DISPLAY are empty); to try it headless, run: xvfb-run ./run.sh" >&2
    exit 1
fi

source scripts/packages.sh
scripts/install-packages.sh "${RUN_PACKAGES[@]}"

if [[ ! -f build/build.ninja ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build

if [[ ! -e demo/1.mdb ]]; then
    mkdir -p demo
    build/make-sample-db demo/1.mdb --rows 100000
fi

cd demo
exec ../build/loadtimer "$@"
