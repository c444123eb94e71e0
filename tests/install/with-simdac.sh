#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one command while a simulator runs, then prints the simulator's final
# state. Meant to run in a private PID namespace, where this simulator is the
# only one `pidof simdac` can see.
#
#   with-simdac.sh SIMDAC COMMAND [ARG...]
#
# Starts SIMDAC -q -l with a state file, waits for its readiness line, runs
# COMMAND, stops the simulator by its pid with SIGTERM and prints
# "=== simdac state" followed by the final state file. Exits with the status
# of COMMAND, or 125 when the simulator does not start or stop cleanly.
set -uo pipefail

simdac=$1
shift

run=$(mktemp -d) || exit 125
trap 'rm -rf "$run"' EXIT
mkfifo "$run/out" || exit 125

# -l: frames from outside the namespace (a host's voltset -s) are dropped.
"$simdac" -q -l -S "$run/state.json" >"$run/out" 2>"$run/err" &
sim=$!
# Opening the read end waits for simdac to open the write end; the first
# line is the readiness line, or end of file if simdac stops before.
exec 3<"$run/out"
if ! read -r -u 3 ready || [[ $ready != "simdac prêt (pid : "* ]]; then
    echo "with-simdac: simdac did not start: ${ready:-}" >&2
    cat "$run/err" >&2
    kill -TERM "$sim" 2>/dev/null
    wait "$sim"
    exit 125
fi

"$@"
status=$?

kill -TERM "$sim"
wait "$sim"
sim_status=$?
cat <&3 >/dev/null
exec 3<&-
if [[ $sim_status -ne 0 ]]; then
    echo "with-simdac: simdac ended with status $sim_status" >&2
    cat "$run/err" >&2
    exit 125
fi
echo "=== simdac state"
cat "$run/state.json"
exit "$status"
