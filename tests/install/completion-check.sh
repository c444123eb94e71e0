# SPDX-License-Identifier: GPL-3.0-or-later
# Checks what a bash completion function offers for a table of command
# lines; sourced by the completion tests.
#
#   check_cases FUNCTION CASE...
#
# Each case: the words of the line, the last one being completed, then "=>"
# and the offers expected, sorted ("" for none). COMP_WORDBREAKS is bash's
# default, so "--cmd=" reaches the function as "--cmd" "=" "". Prints a line
# for each case that fails; returns 1 when any does.
check_cases() {
    local func=$1 case line want got status=0
    shift
    for case in "$@"; do
        line=${case%%=>*}
        line=${line%"${line##*[! ]}"}
        want=${case#*=> }
        want=${want% }
        eval "COMP_WORDS=($line)"
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="${COMP_WORDS[*]}"
        COMP_POINT=${#COMP_LINE}
        COMPREPLY=()
        "$func" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
        got=${got% }
        if [[ $got != "$want" ]]; then
            echo "FAIL: [$line]: expected [$want], got [$got]" >&2
            status=1
        fi
    done
    return $status
}
