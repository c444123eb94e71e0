#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the programs of a cross build once on one emulated core, inside the
# private namespaces of scripts/test-cross.sh (which hands ARM executables
# to the emulator on that core):
#
#   scripts/cross-core-check.sh CORE BIN_DIR
#
# voltset --help, voltset -s against a simulator started here, and voltseq
# --dry-run. Prints one line per run, and exits 1 if any fails.
set -uo pipefail
core=$1 bin=$2
work=$(mktemp -d)
sim=
cleanup() {
    [[ -z $sim ]] || { kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; }
    rm -rf "$work"
}
trap cleanup EXIT
failed=0
report() { # NAME STATUS
    if [[ $2 -eq 0 ]]; then
        echo "$core: $1: ok"
    else
        echo "$core: $1: FAILED" >&2
        failed=1
    fi
}

"$bin/voltset" --help >"$work/help" 2>&1
grep -q '^usage : .*voltset' "$work/help"
report "voltset --help" $?

"$bin/simdac" --quiet >"$work/simdac.out" 2>&1 &
sim=$!
for _ in $(seq 600); do
    grep -q 'prêt' "$work/simdac.out" && break
    kill -0 "$sim" 2>/dev/null || break
    sleep 0.1
done
"$bin/voltset" -s -c 3 -n 0 -d 0x8000 >"$work/voltset.out" 2>&1
report "voltset -s -c 3 -n 0 -d 0x8000" $?

printf '3 0 0x8000\n1 1\n4 15\n' >"$work/seq"
"$bin/voltseq" --dry-run "$work/seq" >"$work/dry.out" 2>&1
report "voltseq --dry-run" $?

exit "$failed"
