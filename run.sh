#!/usr/bin/env bash
# Installs what the program needs, builds it (Release, build/), makes a sample
# database demo/1.mdb when there is none, and starts the program in demo/.
# Arguments are passed on to the program (-iconic, -maximized). Without a display it
# runs the headless demo instead (scripts/headless-demo.sh) and saves build/demo.png.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

headless=false
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    headless=true
fi

source scripts/packages.sh
if $headless; then
    echo "run.sh: there is no display (DISPLAY and WAYLAND_DISPLAY are empty), so this is the headless demo:"
    echo "        the program runs on a virtual display, both reload buttons are pressed, and a screenshot is saved."
    echo "        To see and use the real window, run ./run.sh in a desktop session (or with ssh -X)."
    scripts/install-packages.sh "${RUN_PACKAGES[@]}" "${HEADLESS_PACKAGES[@]}"
else
    scripts/install-packages.sh "${RUN_PACKAGES[@]}"
fi

# A warning does not stop this build; in the build that ./test.sh left behind (its release
# preset makes warnings errors) it is switched back off.
if [[ ! -f build/build.ninja ]] || grep -qiE '^CMAKE_COMPILE_WARNING_AS_ERROR:[a-z]+=(on|1|true|yes|y)$' build/CMakeCache.txt; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF
fi
cmake --build build

if [[ ! -e demo/1.mdb ]]; then
    mkdir -p demo
    build/make-sample-db demo/1.mdb --rows 100000
fi

if $headless; then
    exec scripts/headless-demo.sh build demo "$PWD/build/demo.png"
fi
cd demo
exec ../build/loadtimer "$@"
