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
# Qt or the system's libraries are suppressed (tests/lsan.supp says why, one by one). The asan
# test preset sets the same options for ctest; these reach loadbench and the fuzz runs.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0:strict_init_order=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
