#!/usr/bin/env bash
# Generates a glibc locale when it is missing (the tests read Jet files under a German
# locale, whose decimal comma must not leak into the data, and the system's reasons under
# zh_CN.GB18030, whose character set is no UTF-8, and the grid's numbers under en_US.UTF-8,
# whose group separator is the comma that German uses as its decimal point, and the program's
# own texts in Chinese under zh_CN.UTF-8). Uses sudo when not root.
set -euo pipefail
name=${1:?usage: install-locale.sh NAME, e.g. de_DE.UTF-8}
normalized=$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]' | sed 's/utf-8$/utf8/')
if locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | grep -qx "$normalized"; then
    exit 0
fi
as_root=()
if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
fi
"${as_root[@]}" localedef -i "${name%%.*}" -f "${name#*.}" "$name"
