#!/usr/bin/env bash
# Checks the library search paths written into binaries: every RUNPATH or RPATH entry of every
# executable and shared object under the folders must be an absolute folder or start with
# $ORIGIN. An empty entry (CMake pads the build tree's RUNPATH with them: "::::") or a relative
# one is searched relative to the current folder, which for this program is the data folder
# that holds 1.mdb: a library placed there would run inside the program.
#
#   check-runpath.sh FOLDER [--none] [--expect RELATIVE_PATH]...
#
# With --none no search path is allowed at all: what is installed links only the system's
# libraries, so it needs none (not even $ORIGIN, which would search ~/.local/bin or its ../lib
# for a copy installed there). Each --expect names a binary that must be among those checked (so
# that an empty or wrong folder does not pass for a clean one).
set -euo pipefail

usage="usage: $0 FOLDER [--none] [--expect RELATIVE_PATH]..."
folder=${1:?$usage}
shift
expected=() none=0
while (($#)); do
    case "$1" in
    --none) none=1; shift ;;
    --expect) (($# >= 2)) || { echo "$usage" >&2; exit 2; }; expected+=("$2"); shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done
[[ -d "$folder" ]] || { echo "$folder is no folder" >&2; exit 2; }

# ELF type of the file: 2 an executable, 3 a shared object or a position-independent executable.
elf_type() {
    local head
    head=$(od -An -tx1 -N18 "$1" 2>/dev/null | tr -d ' \n') || return 1
    [[ "${head:0:8}" == 7f454c46 ]] || return 1
    echo "${head:32:2}"
}

# The entries of a search path, empty ones included ("a::b:" is a, "", b, "").
entries() {
    local rest=$1
    while :; do
        printf '%s\n' "${rest%%:*}"
        [[ "$rest" == *:* ]] || break
        rest=${rest#*:}
    done
}

bad=0 checked=0
declare -A seen=()
while IFS= read -r -d '' file; do
    type=$(elf_type "$file") || continue
    [[ "$type" == 02 || "$type" == 03 ]] || continue
    checked=$((checked + 1))
    seen["${file#"$folder"/}"]=1
    while IFS= read -r line; do
        tag=$(sed -n 's/.*(\(RUNPATH\|RPATH\)).*/\1/p' <<<"$line")
        [[ -n "$tag" ]] || continue
        value=$(sed -n 's/^[^[]*\[\(.*\)\]$/\1/p' <<<"$line")
        if ((none)); then
            echo "$file: has a $tag, where it needs none: [$value]"
            bad=1
            continue
        fi
        empty=0 relative=()
        while IFS= read -r entry; do
            case "$entry" in
            /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
            '') empty=$((empty + 1)) ;;
            *) relative+=("'$entry'") ;;
            esac
        done < <(entries "$value")
        if ((empty)); then
            echo "$file: $tag has $empty empty entries (each the current folder): [$value]"
            bad=1
        fi
        if ((${#relative[@]})); then
            echo "$file: $tag has relative entries ${relative[*]}: [$value]"
            bad=1
        fi
    done < <(readelf -d "$file" 2>/dev/null | grep -E '\((RUNPATH|RPATH)\)' || true)
done < <(find "$folder" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print0)

for want in "${expected[@]}"; do
    [[ -n "${seen[$want]:-}" ]] || { echo "$folder/$want was not among the binaries checked"; bad=1; }
done
echo "$checked binaries checked under $folder"
exit "$bad"
