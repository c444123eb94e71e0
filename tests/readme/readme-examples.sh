#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the shell examples of the README and of the pages of docs/, as a
# reader would paste them, with the build's programs on PATH, and compares
# their output with the one the page shows.
#
# A fenced block runs when the line before it is one of
#   <!-- example: runs -->                      (the simulator path)
#   <!-- example: runs on the virtual board -->
# Every other shell block that uses the simulator (simdac, voltset -s,
# voltseq -s, outside comments) must say why it does not run, with
# <!-- example: not run (REASON) -->, so that no such example is left out
# unnoticed.
# and, when the next fenced block is introduced by <!-- example: output -->
# (prose may come between),
# its standard output and error together must read as that block (a pid
# after "pid : " is left out of the comparison). Each block runs in a fresh
# folder, with `bash -eu -o pipefail`, and must exit 0 and leave no simdac
# running.
#
#   readme-examples.sh --readme FILE [--readme FILE...] --bin DIR --kind runs|vboard [--skip REASON]
#
# Meant to run as init of a private PID namespace (tests/fixtures/isolated-run),
# where its simulators are the only ones `pidof simdac` sees; elsewhere it
# runs nothing and reports itself skipped. --skip: why these examples cannot
# run in this build (reported as skipped, with status 77).
set -uo pipefail

readmes=() bin='' kind='' skip=''
while [[ $# -gt 0 ]]; do
    case $1 in
    --readme) readmes+=("$2"); shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    --kind) kind=$2; shift 2 ;;
    --skip) skip=$2; shift 2 ;;
    *) echo "readme-examples.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
case $kind in
runs) marker='<!-- example: runs -->' ;;
vboard) marker='<!-- example: runs on the virtual board -->' ;;
*) echo "readme-examples.sh: --kind runs or vboard" >&2; exit 2 ;;
esac

# Skipped: the reason as the last line, and status 77.
skipped() {
    echo "$*"
    exit 77
}
[[ -z $skip ]] || skipped "$skip"
[[ ${DACTEST_ISOLATED:-} == 1 ]] || { echo "DACTEST_NOT_ISOLATED: no private PID namespace"; exit 0; }
if [[ $kind == runs ]] && ! "$bin/simdac" --help 2>/dev/null | grep -q -- '--background'; then
    skipped "simdac has no --background option to start the examples' simulator"
fi

bin=$(cd "$bin" && pwd)
export PATH=$bin:$PATH
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $readme:$*" >&2
    status=1
}

# The blocks: for each, its file and line number, its text and the expected
# output (empty when the page shows none), in parallel arrays.
files=() starts=() blocks=() outputs=()
fence() { # fence INDEX: the text of the fenced block opening at INDEX, in $text; $i after it
    text='' i=$(($1 + 1))
    while ((i < n)) && [[ ${lines[i]} != '```' ]]; do
        text+=${lines[i]}$'\n'
        i=$((i + 1))
    done
    i=$((i + 1))
}
simulator_path='(^|[^[:alnum:]_-])(simdac|voltset -s|voltseq -s)([^[:alnum:]_-]|$)'
for readme in "${readmes[@]}"; do
    mapfile -t lines <"$readme"
    i=0 n=${#lines[@]}
    while ((i < n)); do
        if [[ $kind == runs && ${lines[i]} == '```sh' && ( i -eq 0 || ${lines[i - 1]} != '<!-- example:'* ) ]]; then
            start=$((i + 1))
            fence "$i"
            if sed 's/#.*//' <<<"$text" | grep -Eq "$simulator_path"; then
                fail "$start: a shell example on the simulator path without <!-- example: runs --> or <!-- example: not run (REASON) -->"
            fi
        elif [[ ${lines[i]} == "$marker" && ${lines[i + 1]:-} == '```sh' ]]; then
            start=$((i + 2))
            fence $((i + 1))
            blocks+=("$text") starts+=("$start") files+=("$readme")
            # The output block, if it is the next block (prose may come between).
            j=$i
            while ((j < n)) && [[ ${lines[j]} != '```'* && ${lines[j]} != '<!-- example:'* ]]; do
                j=$((j + 1))
            done
            expected=''
            if [[ ${lines[j]:-} == '<!-- example: output -->' && ${lines[j + 1]:-} == '```' ]]; then
                fence $((j + 1))
                expected=$text
            fi
            outputs+=("$expected")
        else
            i=$((i + 1))
        fi
    done
done
readme=${readmes[*]}
((${#blocks[@]} > 0)) || { fail "0: no block marked \"$marker\""; exit 1; }

no_pids() { sed -E 's/pid : [0-9]+/pid : N/g'; }
simulators() { pidof simdac 2>/dev/null; }

for k in "${!blocks[@]}"; do
    line=${starts[k]} readme=${files[k]}
    if [[ ${blocks[k]} == *sigrok-cli* ]] && ! command -v sigrok-cli >/dev/null; then
        echo "$readme:$line: left out, sigrok-cli is not installed"
        continue
    fi
    dir=$work/$k
    mkdir "$dir"
    (cd "$dir" && timeout 120 bash -eu -o pipefail -c "${blocks[k]}") >"$work/out" 2>&1 </dev/null
    rc=$?
    [[ $rc -eq 0 ]] || fail "$line: the example exits with status $rc:"$'\n'"$(cat "$work/out")"
    if [[ -n ${outputs[k]} ]]; then
        got=$(no_pids <"$work/out")
        want=$(no_pids <<<"${outputs[k]}")
        [[ $got == "$want" ]] ||
            fail "$line: the example's output is not the page's:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
    fi
    # A simulator the example started must be gone (it is stopping at most).
    for _ in $(seq 100); do
        [[ -z $(simulators) ]] && break
        sleep 0.05
    done
    left=$(simulators)
    if [[ -n $left ]]; then
        fail "$line: the example leaves simdac running (pid $left)"
        # shellcheck disable=SC2086
        kill -KILL $left 2>/dev/null
    fi
done
echo "${#blocks[@]} examples from ${readmes[*]}"
exit $status
