#!/usr/bin/env bash
# Checks that every C++ source of the project is laid out as .clang-format says, with
# Debian 12's clang-format 14 (another version lays some lines out differently). Prints the
# files that differ and how to mend them; exits non-zero when any does.
# With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."

formatter=clang-format-14
mapfile -d '' sources < <(git ls-files -z -- '*.cpp' '*.h')

if [[ "${1:-}" == "--fix" ]]; then
    "$formatter" -i -- "${sources[@]}"
    exit 0
fi

# One run over every file; each difference is reported as "file:line:column: warning: ...".
report=$("$formatter" --dry-run --Werror -- "${sources[@]}" 2>&1) && exit_code=0 || exit_code=$?
if ((exit_code != 0)); then
    echo "Not laid out as .clang-format says (scripts/check-format.sh --fix mends them):" >&2
    grep -oE '^[^:]+:[0-9]+:[0-9]+: (warning|error)' <<<"$report" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
    head -40 <<<"$report" >&2
    exit 1
fi
echo "all ${#sources[@]} C++ sources are laid out as .clang-format says"
