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

differing=()
for source in "${sources[@]}"; do
    if ! "$formatter" --dry-run --Werror -- "$source" >/dev/null 2>&1; then
        differing+=("$source")
    fi
done
if ((${#differing[@]} > 0)); then
    echo "Not laid out as .clang-format says (scripts/check-format.sh --fix mends them):" >&2
    printf '  %s\n' "${differing[@]}" >&2
    "$formatter" --dry-run -- "${differing[@]:0:3}" 2>&1 | head -40 >&2
    exit 1
fi
echo "all ${#sources[@]} C++ sources are laid out as .clang-format says"
