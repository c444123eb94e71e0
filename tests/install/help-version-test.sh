#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# --help and --version of every program and of the scripts a user runs:
# exit status, the line standard output begins with, nothing on standard
# error.
#   help-version-test.sh VERSION SOURCE-DIR BIN-DIR [EMULATOR...]
# vboard is checked where it is built to run (x86_64): it is in BIN-DIR
# only when the caller names it (VBOARD=1 in the environment).
set -uo pipefail
version=$1 source_dir=$2 bin=$3
shift 3
emulator=("$@")

# program, argument, status, first line of standard output ("" for an
# empty line, as voltset's usage text begins; a final * matches the rest).
rows=(
    "voltset|--help|1|"
    "voltset|--version|0|voltset $version"
    "voltset|--vers|0|voltset $version"
    "voltseq|--help|0|usage : voltseq [-s|--simulator] *"
    "voltseq|--version|0|voltseq $version"
    "simdac|--help|0|Usage : simdac [-q|--quiet] *"
    "simdac|-h|0|Usage : simdac [-q|--quiet] *"
    "simdac|--version|0|simdac $version"
    "voltsetd|--help|0|usage : voltsetd [-s|--simulator | --device CHEMIN [--speed HZ]]"
    "voltsetd|-h|0|usage : voltsetd [-s|--simulator | --device CHEMIN [--speed HZ]]"
    "voltsetd|--version|0|voltsetd $version"
    "scripts/run-tests.sh|--help|0|Usage: scripts/run-tests.sh *"
    "scripts/demo.sh|--help|0|Usage: scripts/demo.sh *"
    "scripts/vcd-to-png.py|--help|0|usage: vcd-to-png.py [-h] *"
)
if [[ ${VBOARD:-0} == 1 ]]; then
    rows+=("vboard|--help|0|usage : vboard *"
        "vboard|--version|0|vboard $version")
fi

errfile=$(mktemp) || exit 1
trap 'rm -f "$errfile"' EXIT
failures=0
for row in "${rows[@]}"; do
    IFS='|' read -r program arg status first <<<"$row"
    first=${row#"$program|$arg|$status|"}
    if [[ $program == scripts/* ]]; then
        command=("$source_dir/$program")
    else
        command=("${emulator[@]}" "$bin/$program")
    fi
    out=$("${command[@]}" "$arg" 2>"$errfile" </dev/null)
    got=$?
    err=$(cat "$errfile")
    line=$(head -n 1 <<<"$out")
    if [[ $first == *'*' ]]; then
        [[ $line == "${first%'*'}"* ]] && first=$line
    fi
    if [[ $got != "$status" || $line != "$first" || -n $err ]]; then
        echo "FAIL: $program $arg: status $got (expected $status), first line [$line] (expected [$first]), stderr [$err]" >&2
        failures=$((failures + 1))
    fi
done
# voltset's usage text keeps its fourteen lines.
lines=$("${emulator[@]}" "$bin/voltset" --help | wc -l)
[[ $lines -eq 14 ]] || { echo "FAIL: voltset --help: $lines lines, expected 14" >&2; failures=$((failures + 1)); }
[[ $failures -eq 0 ]]
