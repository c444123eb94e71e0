#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmarks of voltsetd, each against a floor measured in the same run;
# figure 7 of bench/run.sh, which calls it, and a script of its own:
#
#   bench/voltsetd.sh [--short] [--build-dir DIR] [--no-build]
#
#   --short          a quick run, a few seconds (BENCH_SHORT=1 does the same)
#   --build-dir DIR  the build to measure (default: $BUILD_DIR or build/);
#                    voltsetd, voltseq and simdac are brought up to date first
#   --no-build       measure DIR as it is
#
# 7. - 50,000 SOURn:VOLT lines (10,000 in short mode), eight channels in
#      turn, pipelined on one connection into `voltsetd -s --quiet`, then
#      "*OPC?;:SYST:ERR?" and its reply, against `voltseq -s` unpaced sending
#      the same commands from a file (3 n VOLTSV); both whole processes,
#      alternating, medians: commands per second (aim: voltsetd at least
#      0.8 of voltseq);
#    - the round trip of "*OPC?" on loopback, one line out, one back, on one
#      connection: median and 99th percentile against floor-echo.c, a
#      minimal line-echo server, the two alternating (aim: at most 1.5
#      times the floor).
#
# Everything runs in a private PID namespace (as root, or mapped to the
# calling user) with a simulator of its own, stopped by its pid; the
# servers listen on 127.0.0.1, port 0, the port read from their ready line.
# Prints its rows as bench/run.sh does, a missed aim marked on its line, and
# counts its aims (within bench/run.sh, in that script's closing line);
# asserts nothing about time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

short=${BENCH_SHORT:-0}
build=${BUILD_DIR:-$root/build}
do_build=1
inner=0
while [ $# -gt 0 ]; do
    case $1 in
    --short) short=1 ;;
    --full) short=0 ;;
    --build-dir) build=$2; shift ;;
    --build-dir=*) build=${1#*=} ;;
    --no-build) do_build=0 ;;
    --inner) inner=1 ;;
    -h | --help) sed -n '3,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "usage: bench/voltsetd.sh [--short] [--build-dir DIR] [--no-build]" >&2; exit 2 ;;
    esac
    shift
done
[ "$short" = 1 ] || short=0
case $build in /*) ;; *) build=$PWD/$build ;; esac
if [ "$short" = 1 ]; then
    lines=${BENCH_LINES:-10000} runs=3 trips=2000 rounds=1
else
    lines=${BENCH_LINES:-50000} runs=11 trips=20000 rounds=5
fi

# --- outside the namespace: build, enter it -------------------------------

if [ "$inner" = 0 ]; then
    if [ "$do_build" = 1 ]; then
        cmake -S "$root" -B "$build" >/dev/null
        cmake --build "$build" -j "$(nproc)" --target voltsetd voltseq simdac >/dev/null
    fi
    # As init of a private PID namespace, as the tests' simulators run.
    args=(--inner --build-dir "$build")
    [ "$short" = 1 ] && args+=(--short)
    exec sh "$root/tests/fixtures/isolated-run" bash "$0" "${args[@]}"
fi

# --- inside: measure -------------------------------------------------------

if [ "${DACTEST_ISOLATED:-}" != 1 ] && [ "${BENCH_IN_RUN:-0}" != 1 ]; then
    echo "bench: no private PID namespace here; voltsetd's figures are skipped" >&2
    exit 0
fi

bin=$build/bin
for p in voltsetd voltseq simdac; do
    [ -x "$bin/$p" ] || { echo "bench: no $bin/$p" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/voltsetd-bench.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
cc=${CC:-cc}
for p in timeit scpi-client floor-echo; do
    "$cc" -O2 -Wall -Wextra -o "$work/$p" "$here/$p.c"
done

# start NAME PATTERN CMD...: starts CMD in the background, its output in
# $work/NAME.out, and waits (at most 10 s) for a first line matching PATTERN.
start() {
    local name=$1 pattern=$2
    shift 2
    "$@" >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    for _ in $(seq 1000); do
        grep -q "$pattern" "$work/$name.out" && return 0
        kill -0 "$!" 2>/dev/null || break
        sleep 0.01
    done
    echo "bench: $name did not get ready:" >&2
    cat "$work/$name.out" "$work/$name.err" >&2
    exit 1
}
port_of() { sed -n 's/.* : 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$1.out" | head -n 1; }

start simdac '^simdac prêt' "$bin/simdac" --quiet --local --state "$work/state.json"
sim_pid=${pids[-1]}
[ "$(pidof simdac)" = "$sim_pid" ] || { echo "bench: pidof simdac sees $(pidof simdac), not $sim_pid" >&2; exit 1; }
start voltsetd '^voltsetd : prêt' "$bin/voltsetd" -s --quiet --listen 127.0.0.1:0
daemon_pid=${pids[-1]}
start floor-echo '^floor-echo : prêt' "$work/floor-echo"
daemon_port=$(port_of voltsetd) echo_port=$(port_of floor-echo)

# The same commands for both: channel i mod 8, a code spread over the span,
# written in volts with six decimals (which round back to that code).
awk -v n="$lines" -v scpi="$work/lines.scpi" -v seq="$work/lines.seq" 'BEGIN {
    for (i = 0; i < n; ++i) {
        v = sprintf("%.6f", ((i * 7919) % 65536) * 5 / 65535)
        printf "SOUR%d:VOLT %s\n", i % 8 + 1, v >scpi
        printf "3 %d %sV\n", i % 8, v >seq
    }
}'
seqerr=$work/voltseq.err
fig7=$("$work/timeit" -r "$runs" -w 1 \
    voltseq sh -c 'exec "$0" -s "$1" 2>>"$2"' "$bin/voltseq" "$work/lines.seq" "$seqerr" \
    :: voltsetd "$work/scpi-client" "$daemon_port" pipe "$work/lines.scpi")
sent=$((2 * lines * (runs + 1)))
if grep -v "^voltseq: commandes envoyées : $lines, en échec : 0\$" "$seqerr" >&2; then
    echo "bench: voltseq did not send every frame" >&2
    exit 1
fi

# Round trips, the floor and the daemon in turn; medians over the rounds.
: >"$work/rtt.floor"
: >"$work/rtt.daemon"
for _ in $(seq "$rounds"); do
    "$work/scpi-client" "$echo_port" rtt "$trips" 200 >>"$work/rtt.floor"
    "$work/scpi-client" "$daemon_port" rtt "$trips" 200 >>"$work/rtt.daemon"
done
median_col() { sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'; }

kill -TERM "$daemon_pid"
daemon_status=0
wait "$daemon_pid" || daemon_status=$?
[ "$daemon_status" = 0 ] || { echo "bench: voltsetd ended with status $daemon_status" >&2; cat "$work/voltsetd.err" >&2; exit 1; }
kill -TERM "$sim_pid"
wait "$sim_pid" || true
accepted=$(sed -n 's/.*"accepted": \([0-9]*\).*/\1/p' "$work/state.json")
rejected=$(sed -n 's/.*"rejected": \([0-9]*\).*/\1/p' "$work/state.json")
if [ "$accepted" != "$sent" ] || [ "$rejected" != 0 ]; then
    echo "bench: simdac took $accepted frames and refused $rejected, of $sent sent" >&2
    exit 1
fi

# --- the rows ----------------------------------------------------------------

row() { printf '%-3s %-44s %16s %16s %7s  %s\n' "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
field() { awk -F'\t' -v l="$1" -v c="$2" '$1 == l { print $c }'; }
rate() { awk -v n="$lines" -v u="$1" 'BEGIN { printf "%.0f cmd/s", n / (u / 1e6) }'; }
ms() { awk -v u="$1" 'BEGIN { printf "%.3f ms", u / 1000 }'; }

if [ "${BENCH_IN_RUN:-0}" != 1 ]; then
    mode=full
    [ "$short" = 1 ] && mode=short
    printf 'voltsetd benchmarks, %s mode, %s\n' "$mode" "$(date -u '+%Y-%m-%d %H:%M UTC')"
    printf 'machine: %s CPUs, %s, Linux %s\n\n' "$(nproc)" \
        "$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)" "$(uname -r)"
    row "" "subject" "subject" "floor" "ratio" ""
fi
# judge, aims_save, aims_line: the aims, marked when missed, and counted.
# shellcheck source=bench/aims.sh
. "$here/aims.sh"
d=$(field voltsetd 2 <<<"$fig7") q=$(field voltseq 2 <<<"$fig7")
# A rate: the floor's time over the subject's.
r=$(ratio "$q" "$d")
judge ">=" 0.8 "$r"
row 7 "voltsetd -s, $lines SOURn:VOLT lines / voltseq -s" "$(rate "$d")" "$(rate "$q")" \
    "$r" "$verdict, median of $runs"
dm=$(median_col "$work/rtt.daemon" 1) dp=$(median_col "$work/rtt.daemon" 2)
fm=$(median_col "$work/rtt.floor" 1) fp=$(median_col "$work/rtt.floor" 2)
r=$(ratio "$dm" "$fm")
judge "<=" 1.5 "$r"
row "" "  *OPC? round trip, median / floor-echo" "$(ms "$dm")" "$(ms "$fm")" "$r" \
    "$verdict, $trips trips x $rounds"
r=$(ratio "$dp" "$fp")
judge "<=" 1.5 "$r"
row "" "    99th percentile" "$(ms "$dp")" "$(ms "$fp")" "$r" "$verdict"
# Within bench/run.sh, its closing line counts these aims too.
if [ -n "${BENCH_AIMS_FILE:-}" ]; then
    aims_save "$BENCH_AIMS_FILE"
else
    printf '\n'
    aims_line
fi
