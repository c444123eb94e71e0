#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sources the bash completion of vboard, and voltset's for the hand-over to
# PROGRAM's completion, and checks what it offers for a table of command
# lines: vboard's options and their file names, PROGRAM as a command, then
# PROGRAM's own completion. Where bash-completion is installed the table
# runs a second time with it loaded, the hand-over then going through its
# _command_offset.
#   vboard-completion-test.sh VBOARD-COMPLETION VOLTSET-COMPLETION
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vboard_completion=$(readlink -f "$1")
voltset_completion=$(readlink -f "$2")
# shellcheck source=completion-check.sh
source "$here/completion-check.sh" || exit 1

# A folder of known files to complete, and a program without a completion
# of its own on PATH.
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/work" "$tmp/work/d" "$tmp/bin"
touch "$tmp/work/a.json" "$tmp/work/b.vcd"
printf '#!/bin/sh\n' >"$tmp/bin/vbtestprog"
chmod +x "$tmp/bin/vbtestprog"
cd "$tmp/work" || exit 1
PATH=$tmp/bin:$PATH

cases=(
    'vboard --           => --help --miso --quiet --soc --spidev-fail --state --vcd --version'
    'vboard --s          => --soc --spidev-fail --state'
    'vboard --soc ""     => bcm2712 bcm2835'
    'vboard --so=bcm27   => --so=bcm2712'
    'vboard --spidev-fail "" => '
    'vboard --soc bcm2712 --spidev-fail 2 voltset -c "" => 0 1 2 3 4'
    'vboard --sp 3 vbtestp => vbtestprog'
    'vboard --miso ""    => mosi none sdo'
    'vboard --mi=n       => --mi=none'
    'vboard --miso mosi voltset -c "" => 0 1 2 3 4'
    'vboard --v          => --vcd --version'
    'vboard --st         => --state'
    'vboard -q           => '
    'vboard --state ""   => a.json b.vcd d'
    'vboard --vcd b      => b.vcd'
    'vboard --st = a     => a.json'
    'vboard --state=a    => --state=a.json'
    'vboard --quiet --vc = "" => a.json b.vcd d'
    'vboard vbtestp      => vbtestprog'
    'vboard --quiet --state a.json vbtestp => vbtestprog'
    'vboard -- vbtestp   => vbtestprog'
    'vboard vbtestprog a => a.json'
    'vboard voltset -c "" => 0 1 2 3 4'
    'vboard --state = a.json --quiet voltset --numdac 1 => 1 15'
    'vboard --vcd=b.vcd voltset -c "" => 0 1 2 3 4'
    'vboard -- voltset -sc "" => 0 1 2 3 4'
    'vboard voltset --q  => '
    'vboard --quiet voltset -- => --cmd --data --device --help --numdac --simulator --speed --version'
    'vboard voltset -c 3 -n 0 -- "" => '
)

run_table() {
    # shellcheck source=/dev/null
    source "$voltset_completion" || return 1
    # shellcheck source=/dev/null
    source "$vboard_completion" || return 1
    [[ $(complete -p vboard) == "complete -F _vboard vboard" ]] || {
        echo "FAIL: vboard is not completed by _vboard" >&2
        return 1
    }
    check_cases _vboard "${cases[@]}"
}

status=0
(run_table) || status=1

bash_completion=${DACTEST_BASH_COMPLETION:-/usr/share/bash-completion/bash_completion}
if [[ -r $bash_completion ]]; then
    # bash-completion's functions complain of compopt outside a real
    # completion; only the offers count here.
    # shellcheck source=/dev/null
    (source "$bash_completion" && declare -F _command_offset >/dev/null && run_table) 2>&1 |
        grep -v 'compopt: not currently executing completion function' >&2
    [[ ${PIPESTATUS[0]} -eq 0 ]] || {
        echo "FAIL: with bash-completion loaded" >&2
        status=1
    }
else
    echo "bash-completion not installed: its _command_offset left untested"
fi
exit $status
