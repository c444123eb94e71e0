#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that a manual page lists, each as an entry of its own, every SCPI
# error the engine can queue, with the code's standard text, so that a
# code the daemon gives is never missing from its page.
#   check-man-errors.sh STATUS-HEADER STATUS-SOURCE PAGE...
set -uo pipefail
header=$1 source=$2
shift 2
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

# The codes of the ErrorCode enum, and each one's text in errorText().
codes=$(grep -oE '^ *k[A-Za-z]+ = -[0-9]+,' "$header" | sed -E 's/^ *(k[A-Za-z]+) = (-[0-9]+),/\1 \2/')
[[ -n $codes ]] || { echo "FAIL: no error code read from $header" >&2; exit 1; }
for page in "$@"; do
    while read -r name code; do
        text=$(grep -A1 "case $name:" "$source" | sed -n 's/^ *return "\(.*\)";$/\1/p')
        [[ -n $text ]] || { fail "$source: no text for $name"; continue; }
        grep -qxF ".B \\$code $text" "$page" || fail "$page: no entry \"$code $text\""
    done <<<"$codes"
done
exit $status
