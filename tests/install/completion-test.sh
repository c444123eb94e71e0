#!/usr/bin/env bash
# Sources the bash completion of voltset and checks what it offers for a
# table of command lines.
#   completion-test.sh COMPLETION-FILE
set -uo pipefail
# shellcheck source=/dev/null
source "$1" || exit 1
# shellcheck source=completion-check.sh
source "$(dirname "$0")/completion-check.sh" || exit 1

# Lines and offers, as check_cases reads them.
cases=(
    'voltset -        => --cmd --data --help --numdac --simulator -c -d -n -s'
    'voltset --        => --cmd --data --help --numdac --simulator'
    'voltset --s       => --simulator'
    'voltset --h       => --help'
    'voltset -c        => -c'
    'voltset -c ""     => 0 1 2 3 4'
    'voltset --cmd 3   => 3'
    'voltset --cm ""   => 0 1 2 3 4'
    'voltset -sc ""    => 0 1 2 3 4'
    'voltset -n ""     => 0 1 15 2 3 4 5 6 7'
    'voltset --numdac 1 => 1 15'
    'voltset -s -n 9   => '
    'voltset -d ""     => '
    'voltset --data "" => '
    'voltset --cmd = "" => 0 1 2 3 4'
    'voltset --numdac = 1 => 1 15'
    'voltset -c 3 -n 0 -- "" => '
    'voltset -c 3 ""   => --cmd --data --help --numdac --simulator -c -d -n -s'
)

status=0
check_cases _voltset "${cases[@]}" || status=1

# One-word "--opt=value", as when '=' does not break words: the offers
# keep the option.
COMP_WORDS=(voltset --cmd=)
COMP_CWORD=1
COMPREPLY=()
_voltset voltset --cmd= voltset
got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
if [[ $got != "--cmd=0 --cmd=1 --cmd=2 --cmd=3 --cmd=4 " ]]; then
    echo "FAIL: [voltset --cmd=]: got [$got]" >&2
    status=1
fi

[[ $(complete -p voltset) == "complete -F _voltset voltset" ]] || {
    echo "FAIL: voltset is not completed by _voltset" >&2
    status=1
}
exit $status
