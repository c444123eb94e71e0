#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks one manual page:
#   - groff reads it as man does (UTF-8, -k) without any warning (-ww), for
#     the default device and for the terminal one;
#   - options in the source are written with \- (a bare - may print as a
#     hyphen and cannot be searched for or pasted);
#   - the rendered page has the usual sections, in the language of its
#     folder (man/en/ or man/fr/), and every TEXT given.
#   check-man.sh PAGE TEXT...
set -uo pipefail
page=$1
shift
status=0
fail() {
    echo "FAIL: $page: $*" >&2
    status=1
}

for device in ps utf8; do
    warnings=$(groff -k -T"$device" -man -ww -z "$page" 2>&1)
    [[ -z $warnings ]] || fail "groff -T$device warns:"$'\n'"$warnings"
done

bare=$(grep -nE '(^|[[:space:]"(|[])-[-[:alnum:]]' "$page" | grep -v '^[0-9]*:\.\\"')
[[ -z $bare ]] || fail "unescaped minus signs:"$'\n'"$bare"

# Plain text, unhyphenated, on long lines, blanks squeezed: phrases can be
# searched whatever the line breaks.
text=$(groff -k -Tutf8 -man -rHY=0 -rLL=1000n -P-cbou "$page" 2>/dev/null)
flat=$(tr -s ' \n' '  ' <<<"$text")
case $(basename "$(dirname "$page")") in
    fr) sections=(NOM SYNOPSIS DESCRIPTION OPTIONS "CODE DE RETOUR" EXEMPLES FICHIERS "VOIR AUSSI") ;;
    *) sections=(NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES FILES "SEE ALSO") ;;
esac
for section in "${sections[@]}"; do
    grep -qx "$section" <<<"$text" || fail "no section $section"
done
for want in "$@"; do
    [[ $flat == *"$want"* ]] || fail "[$want] not found"
done
exit $status
