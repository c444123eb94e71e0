#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Demonstration without hardware: builds the programs (the `product`
# target: voltset, voltseq, voltsetd, simdac, vboard), starts the simulator
# with `simdac --background`, sends a few commands with `voltset -s` and
# shows the simulator's channel table after each, then stops the simulator.
#
# Where possible the demonstration runs in a private PID namespace, so that
# its commands never reach a simulator that is already running. The reverse
# holds only partly: the host's `pidof simdac` still sees the demonstration's
# simulator, so a `voltset -s` run elsewhere meanwhile may send its frame
# there; the simulator drops it (--local) and the demonstration is
# undisturbed, but that frame is lost to its sender.
set -euo pipefail
case ${1:-} in
  -h | --help)
    cat <<'USAGE'
Usage: scripts/demo.sh [-h|--help]

Demonstration without hardware: builds the programs into $BUILD_DIR/bin
(default build/bin: voltset, voltseq, voltsetd, simdac, vboard), starts the
simulator with `simdac --background`, sends four commands with `voltset -s`,
shows the simulator's channel table after each, then stops it. Runs in a
private PID namespace where the system allows one.
USAGE
    exit 0 ;;
  "") ;;
  *) echo "demo.sh: unexpected argument: $1 (try --help)" >&2; exit 2 ;;
esac
self=$(readlink -f "$0")
cd "$(dirname "$self")/.."

if [ "${VOLTSET_DEMO_INSIDE:-}" != 1 ]; then
  scripts/install-deps.sh build # compiler, CMake, libbcm2835-dev: no test tools
  build=${BUILD_DIR:-build}
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target product # every program, no test
  VOLTSET_DEMO_BIN=$(cd "$build" && pwd)/bin # BUILD_DIR may be absolute
  export VOLTSET_DEMO_INSIDE=1 VOLTSET_DEMO_BIN
  if [ "$(id -u)" -eq 0 ]; then isolate=(unshare --pid --fork --mount-proc)
  else isolate=(unshare --map-current-user --pid --fork --mount-proc); fi
  if "${isolate[@]}" true 2>/dev/null; then
    exec "${isolate[@]}" "$self"
  fi
  exec "$self"
fi

bin=$VOLTSET_DEMO_BIN
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null || true; stopped; fi
  rm -rf "$work"
}
trap cleanup EXIT

accepted() { sed -n 's/.*"accepted": *\([0-9]*\).*/\1/p' "$work/state.json" 2>/dev/null; }
# The simulator is no child of ours: its summary line shows it has stopped.
stopped() { for _ in $(seq 200); do grep -q '^simdac arrêté' "$work/simdac.log" && return; sleep 0.05; done; }

# Returns once the simulator listens, its readiness line and channel table
# in the log; it keeps writing there.
if ! "$bin/simdac" --background --local --state "$work/state.json" >"$work/simdac.log" 2>&1; then
  cat "$work/simdac.log"; echo "simdac n'a pas démarré" >&2; exit 1
fi
sim_pid=$(sed -n 's/^simdac prêt (pid : \([0-9]*\))$/\1/p' "$work/simdac.log")
cat "$work/simdac.log"
shown=$(wc -l <"$work/simdac.log")

step() {
  local before
  before=$(accepted)
  printf '\n$ voltset %s\n' "$*"
  "$bin/voltset" "$@"
  for _ in $(seq 100); do [ "$(accepted)" != "$before" ] && break; sleep 0.05; done
  echo "--- simdac ---"
  tail -n +"$((shown + 1))" "$work/simdac.log"
  shown=$(wc -l <"$work/simdac.log")
}

step -s -c 3 -n 0 -d 0x8000     # channel A to mid-scale
step -s -c 0 -n 1 -d 49152      # input register of B only: no output change yet
step -s -c 2 -n 2 -d 16384      # write C, then update all channels
step -s -c 4 -n 0               # power channel A down

kill -TERM "$sim_pid"
stopped
sim_pid=
tail -n 1 "$work/simdac.log"
