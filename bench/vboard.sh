#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmark of the virtual board's memory over a run's length: the peak
# resident set of a program making N, 10N and 100N SPI transfers under
# vboard --vcd --state, against the same program's N-transfer run as the
# floor (aim: a ratio near 1, the VCD being written as it goes); then a
# short run continuing the largest VCD against the same run on a fresh
# one (aim: near 1, only the file's ends are read). Also the time per
# transfer. Prints figures; asserts nothing.
#
#   bench/vboard.sh [--short] [--build-dir DIR] [--no-build]
#
#   --short          N = 200 instead of 1,000 (BENCH_SHORT=1 does the same)
#   --build-dir DIR  the build to measure (default: $BUILD_DIR or build/)
#   --no-build       measure DIR as it is
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

usage() {
    sed -n '3,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
}

short=${BENCH_SHORT:-0}
build=${BUILD_DIR:-$root/build}
do_build=1
while [ $# -gt 0 ]; do
    case $1 in
    --short) short=1 ;;
    --build-dir) build=$2; shift ;;
    --build-dir=*) build=${1#*=} ;;
    --no-build) do_build=0 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
    esac
    shift
done
case $build in /*) ;; *) build=$PWD/$build ;; esac
n=1000
[ "$short" = 1 ] && n=200

if [ "$do_build" = 1 ]; then
    cmake -S "$root" -B "$build" >/dev/null
    cmake --build "$build" -j 3 --target vboard vboardemu >/dev/null
fi
[ -x "$build/bin/vboard" ] || { echo "bench: no $build/bin/vboard" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vboard-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"${CC:-cc}" -O2 -Wall -Wextra -o "$work/transfers" "$here/vboard-transfers.c" -l:libbcm2835.a

# run VCD COUNT: prints "peak_kB seconds"
run() {
    local start end peak
    start=$(date +%s.%N)
    peak=$("$build/bin/vboard" --quiet --state "$work/state.json" --vcd "$1" "$work/transfers" "$2")
    end=$(date +%s.%N)
    echo "$peak $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
}

printf '%-28s %10s %8s %12s %10s\n' "run" "peak kB" "ratio" "VCD MB" "us/transfer"
floor=
for count in $n $((n * 10)) $((n * 100)); do
    rm -f "$work/wire.vcd" "$work/state.json"
    read -r peak secs < <(run "$work/wire.vcd" "$count")
    floor=${floor:-$peak}
    size=$(stat -c %s "$work/wire.vcd")
    awk -v c="$count" -v p="$peak" -v f="$floor" -v s="$size" -v t="$secs" \
        'BEGIN { printf "%-28s %10d %8.2f %12.1f %10.1f\n", c " transfers", p, p / f, s / 1048576, t * 1e6 / c }'
done
rm -f "$work/state.json"
read -r cont _ < <(run "$work/wire.vcd" 10)
rm -f "$work/fresh.vcd" "$work/state.json"
read -r fresh _ < <(run "$work/fresh.vcd" 10)
awk -v p="$cont" -v f="$fresh" 'BEGIN { printf "%-28s %10d %8.2f\n", "10 continuing the last VCD", p, p / f }'
printf '%-28s %10s %8.2f\n' "10 on a fresh VCD (floor)" "$fresh" 1
