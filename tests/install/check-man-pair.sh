#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that a manual page and its translation describe the same things:
# the same options (every -x and --name written in the source), and the
# same number of sections and of tagged paragraphs, so that a paragraph
# added to one language only is caught.
#   check-man-pair.sh PAGE TRANSLATION
set -uo pipefail
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

# The source without comment lines.
body() { grep -v '^\.\\"' "$1"; }
options() {
    body "$1" | grep -oE '\\-\\-[a-z]+(\\-[a-z]+)*|(^|[^\\[:alnum:]])\\-[[:alpha:]]\b' |
        sed 's/^[^\\]*//' | sort -u
}
count() { body "$2" | grep -c "^\\$1\\b"; }

for page in "$1" "$2"; do
    [[ -s $page ]] || fail "$page: missing or empty"
done
[[ $status -eq 0 ]] || exit 1

only=$(diff <(options "$1") <(options "$2") | sed -n 's/^\([<>]\) /\1 /p')
[[ -z $only ]] || fail "options in one page only (< $1, > $2):"$'\n'"$only"
for macro in .SH .TP; do
    a=$(count "$macro" "$1")
    b=$(count "$macro" "$2")
    [[ $a -eq $b ]] || fail "$macro: $a in $1, $b in $2"
done
exit $status
