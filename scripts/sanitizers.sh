# The memory-error build shared by test.sh and fuzz.sh, sourced by both: clang with
# AddressSanitizer and UndefinedBehaviorSanitizer, the code built with coverage for libFuzzer,
# so that the one build dir (build-asan/) gives both the sanitized tests and the fuzz targets.

SANITIZER_BUILD=build-asan
FUZZ_TARGETS=(connectionstring storedsettings jetstream pgcopy sqlitefile)

# The build is the asan preset of CMakePresets.json (clang-14, Debug at -O1, the sanitizers and
# the fuzz targets, warnings as errors), with ccache when there is one.
configure_sanitizer_build() {
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake --preset asan "${launcher[@]}"
}

# Every report stops the program; leaks are reported at its end. Only findings wholly inside
# Qt or the system's libraries are suppressed (tests/lsan.supp says why, one by one). The
# options are the asan test preset's, which ctest uses; here they reach loadbench and the
# fuzz runs as well.
eval "$(cmake -DPRESET=asan -P "$(dirname "${BASH_SOURCE[0]}")/preset-environment.cmake")"
