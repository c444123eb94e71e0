#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmarks of voltset and simdac, each against a minimal C floor measured
# in the same run, the two alternating, medians of many runs. Prints a table
# of figures; asserts nothing about time.
#
#   bench/run.sh [--short] [--build-dir DIR] [--no-build]
#
#   --short          a quick run: about 20 s (17 to 19 s measured) against
#                    about 1 min 30 s (90 s) for the full mode, both on a
#                    15-CPU machine at a load of 1 to 4, January 2027;
#                    BENCH_SHORT=1 does the same; the line before the last
#                    gives the time taken
#   --build-dir DIR  the build to measure (default: $BUILD_DIR or build/);
#                    it is configured and brought up to date first
#   --no-build       measure DIR as it is
#
# BENCH_RUNS (runs per command), BENCH_FRAMES (frames per burst) and
# BENCH_ROUNDS (bursts per receiver) override the mode's counts.
#
# 1. voltset -s -c 3 -n 0 -d 0x8000 as a whole process, against floor-sim.c
#    linked with the C++ runtime (libstdc++.so loaded, unused) and run with
#    -t: it does the same lookup (popen("pidof simdac")), checks the target
#    as voltset must (pidfd, status, still running), prints the same four
#    lines with the same flushes and queues the same signal through the
#    pidfd (aim: at most 1.05). For reference, with no aim: against the
#    plain C floor-sim (no C++ runtime, no check), `sh -c 'pidof simdac'`
#    alone, floor-sim with the C++ runtime but no check, and floor-sim -t
#    built as C++ with <iostream>, which also sets up the standard streams
#    (std::cout, where the trace goes) at start-up.
# 2. voltset-testbus -c 3 -n 0 -d 0x8000 (the hardware path on the stand-in
#    bus, FAKEBUS_MISO=loopback) against floor-empty.c, which starts and
#    exits: what the program's own start-up costs.
# 3. simdac --quiet --state FILE taking bursts of frames, against a minimal
#    sigqueue to sigwaitinfo pair of processes (burst.c): frames per second.
# 4. Peak resident set of voltset and simdac.
# 5. voltseq, the sequence sender, into the same simulator:
#    - a 1,000-step ramp, computed beforehand: one `voltseq -s` reading it
#      against a shell loop of 1,000 `voltset -s` reading the same steps
#      (aim: 300 times faster);
#    - `voltseq -s FILE` unpaced, trace to /dev/null, frames per second
#      against the pair's stream of figure 3 (a reference, no aim: figure 6
#      measures voltseq against the work it must do);
#    - `voltseq -s --rate 1000` for 10 s (2 s in short mode): the median,
#      99th percentile and largest lateness from its summary line.
# 6. voltseq against floor-seq.c, which does the same per-command work and
#    nothing else: it reads the same file, prints the same four lines, each
#    flushed, and queues each frame as one signal through a pidfd:
#    - unpaced, the two alternating: commands per second (aim: voltseq at
#      least 0.8 of the floor);
#    - at --rate 1000 for 10 s (2 s in short mode), after the floor, which
#      sleeps to the same absolute deadlines: median and 99th percentile
#      lateness of both (aim: voltseq's 99th percentile at most
#      1.5 times the floor's), and again with --realtime (floor-seq -R)
#      where the system allows it.
# 7. voltsetd, the SCPI daemon, by bench/voltsetd.sh (its header says what):
#    pipelined SOURn:VOLT lines against voltseq -s, and the *OPC? round trip
#    against a minimal line-echo server.
#
# A ratio that misses its aim is marked on its line, and the last line
# counts the aims met and missed in the run. A miss is no failure: the
# figures inform, and this machine's own load may be the cause.
#
# The simulator it starts is private: everything that needs one runs in a
# PID namespace of its own (as root, or mapped to the calling user), where
# `pidof simdac` sees only that one, and it is stopped by its pid. Without
# such a namespace only figure 2 and voltset-testbus's memory are measured.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

usage() {
    sed -n '3,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
}

short=${BENCH_SHORT:-0}
build=${BUILD_DIR:-$root/build}
do_build=1
inner=0
work=
while [ $# -gt 0 ]; do
    case $1 in
    --short) short=1 ;;
    --full) short=0 ;;
    --build-dir) build=$2; shift ;;
    --build-dir=*) build=${1#*=} ;;
    --no-build) do_build=0 ;;
    --inner) inner=1 ;;
    --work) work=$2; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
    esac
    shift
done
[ "$short" = 1 ] || short=0
case $build in /*) ;; *) build=$PWD/$build ;; esac

if [ "$short" = 1 ]; then
    runs=${BENCH_RUNS:-151} warm=5 frames=${BENCH_FRAMES:-10000} rounds=${BENCH_ROUNDS:-7}
    ramp_runs=1 seq_runs=7 paced_s=2
else
    runs=${BENCH_RUNS:-1001} warm=20 frames=${BENCH_FRAMES:-50000} rounds=${BENCH_ROUNDS:-21}
    ramp_runs=5 seq_runs=21 paced_s=10
fi

# --- outside the namespace: build, compile the floors, enter it ----------

if [ "$inner" = 0 ]; then
    # The time of the whole run, build included, for the last line.
    BENCH_STARTED=$(date +%s)
    export BENCH_STARTED
    if [ "$do_build" = 1 ]; then
        # voltset-testbus is part of the test suite's build.
        cmake -S "$root" -B "$build" -DBUILD_TESTING=ON >/dev/null
        cmake --build "$build" -j "$(nproc)" --target voltset voltset-testbus voltseq simdac voltsetd >/dev/null
    fi
    for p in bin/voltset test-bin/voltset-testbus bin/voltseq bin/simdac; do
        [ -x "$build/$p" ] || { echo "bench: no $build/$p (configure with -DBUILD_TESTING=ON)" >&2; exit 1; }
    done

    work=$(mktemp -d "${TMPDIR:-/tmp}/voltset-bench.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    cc=${CC:-cc}
    cflags="-O2 -Wall -Wextra"
    for p in timeit burst floor-sim floor-empty floor-seq; do
        # shellcheck disable=SC2086
        "$cc" $cflags -o "$work/$p" "$here/$p.c"
    done
    # The same floors with the C++ runtime loaded and never called.
    for p in floor-sim floor-empty; do
        # shellcheck disable=SC2086
        "$cc" $cflags -o "$work/$p-cxxrt" "$here/$p.c" -Wl,--no-as-needed -lstdc++ -Wl,--as-needed
    done
    # And floor-sim built as C++ with <iostream>: the standard streams set
    # up at start-up too, as in any program whose output goes to std::cout.
    # shellcheck disable=SC2086
    "${CXX:-c++}" $cflags -x c++ -include iostream -o "$work/floor-sim-iostream" "$here/floor-sim.c"

    ns="--pid --fork --mount-proc"
    if [ "$(id -u)" = 0 ]; then
        candidates=("$ns --kill-child" "$ns")
    else
        candidates=("--map-current-user $ns --kill-child" "--map-current-user $ns")
    fi
    args=(--inner --work "$work" --build-dir "$build")
    [ "$short" = 1 ] && args+=(--short)
    for flags in "${candidates[@]}"; do
        # shellcheck disable=SC2086
        if unshare $flags -- sh -c 'test "$$" = 1' >/dev/null 2>&1; then
            # shellcheck disable=SC2086
            unshare $flags -- bash "$0" "${args[@]}"
            exit $?
        fi
    done
    echo "bench: no private PID namespace here; figures 1 and 3 and simdac's memory are skipped" >&2
    BENCH_NO_NS=1 bash "$0" "${args[@]}"
    exit $?
fi

# --- inside: measure -----------------------------------------------------

bin=$build/bin
testbin=$build/test-bin # the test suite's programs: voltset-testbus
voltset_args=(-s -c 3 -n 0 -d 0x8000)
bus_args=(-c 3 -n 0 -d 0x8000)
unset FAKEBUS_LOG FAKEBUS_SPI_BEGIN
export FAKEBUS_MISO=loopback
isolated=1
[ "${BENCH_NO_NS:-0}" = 1 ] && isolated=0

# field LABEL COLUMN < TSV: one column of the line LABEL.
field() { awk -F'\t' -v l="$1" -v c="$2" '$1 == l { print $c }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v u="$1" 'BEGIN { printf "%.3f ms", u / 1000 }'; }
fps() { awk -v f="$1" 'BEGIN { printf "%.0f fr/s", f }'; }
# judge, aims_add, aims_line: the aims, marked when missed, and counted.
# shellcheck source=bench/aims.sh
. "$here/aims.sh"

# Figure 2 needs no simulator.
bus_out=$("$testbin/voltset-testbus" "${bus_args[@]}")
[ "$(wc -l <<<"$bus_out")" = 3 ] || { echo "bench: voltset-testbus printed:"$'\n'"$bus_out" >&2; exit 1; }
fig2=$("$work/timeit" -r "$runs" -w "$warm" \
    empty "$work/floor-empty" \
    :: testbus "$testbin/voltset-testbus" "${bus_args[@]}" \
    :: empty-cxxrt "$work/floor-empty-cxxrt")

if [ "$isolated" = 1 ]; then
    statedir=/dev/shm
    [ -d "$statedir" ] && [ -w "$statedir" ] || statedir=$work
    statedir=$(mktemp -d "$statedir/voltset-bench-state.XXXXXX")
    state=$statedir/state.json
    sim_pid=
    cleanup() {
        if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null || true; fi
        rm -rf "$statedir"
    }
    trap cleanup EXIT

    "$bin/simdac" --quiet --local --state "$state" >"$work/simdac.out" 2>"$work/simdac.err" &
    sim_pid=$!
    for _ in $(seq 1000); do
        grep -q "^simdac prêt (pid : $sim_pid)\$" "$work/simdac.out" && break
        kill -0 "$sim_pid" 2>/dev/null || { cat "$work/simdac.err" >&2; exit 1; }
        sleep 0.01
    done
    grep -q "^simdac prêt" "$work/simdac.out" || { echo "bench: simdac did not get ready" >&2; exit 1; }
    [ "$(pidof simdac)" = "$sim_pid" ] || { echo "bench: pidof simdac sees $(pidof simdac), not $sim_pid" >&2; exit 1; }

    # The floors must print exactly what voltset prints.
    voltset_out=$("$bin/voltset" "${voltset_args[@]}")
    for floor in "$work/floor-sim" "$work/floor-sim-cxxrt -t" "$work/floor-sim-iostream -t"; do
        # shellcheck disable=SC2086
        floor_out=$($floor)
        if [ "$floor_out" != "$voltset_out" ]; then
            echo "bench: $(basename "$floor") does not print what voltset prints:" >&2
            diff <(echo "$floor_out") <(echo "$voltset_out") >&2 || true
            exit 1
        fi
    done
    sent=4

    fig1=$("$work/timeit" -r "$runs" -w "$warm" \
        floor "$work/floor-sim" \
        :: voltset "$bin/voltset" "${voltset_args[@]}" \
        :: pidof sh -c 'pidof simdac' \
        :: floor-cxxrt "$work/floor-sim-cxxrt" \
        :: floor-checked "$work/floor-sim-cxxrt" -t \
        :: floor-streams "$work/floor-sim-iostream" -t)
    sent=$((sent + 5 * (runs + warm)))

    # The drain holds the whole burst in the queue: stay under the limit.
    limit=$(ulimit -i)
    dframes=$frames
    if [ "$limit" != unlimited ] && [ "$dframes" -gt $((limit / 2)) ]; then
        dframes=$((limit / 2))
    fi
    fig3s=$("$work/burst" "$state" "$frames" "$rounds" 1)
    fig3d=$("$work/burst" -d "$state" "$dframes" "$rounds" 1)
    sent=$((sent + (rounds + 1) * (frames + dframes)))

    # Figure 5: voltseq. The ramp's steps are computed beforehand, the same
    # for both: the loop reads them, voltseq reads them as a sequence.
    seqerr=$work/voltseq.err
    awk 'BEGIN { for (i = 0; i < 1000; ++i) printf "%d\n", i * 65535 / 999 }' >"$work/ramp.values"
    sed 's/^/3 0 /' "$work/ramp.values" >"$work/ramp.seq"
    fig5r=$("$work/timeit" -r "$ramp_runs" -w 1 \
        voltset-loop sh -c 'while read -r d; do "$0" -s -c 3 -n 0 -d "$d"; done <"$1"' \
            "$bin/voltset" "$work/ramp.values" \
        :: voltseq sh -c 'exec "$0" -s "$1" 2>>"$2"' "$bin/voltseq" "$work/ramp.seq" "$seqerr")
    sent=$((sent + 2 * 1000 * (ramp_runs + 1)))
    awk -v n="$frames" 'BEGIN { for (i = 0; i < n; ++i) printf "3 %d %d\n", i % 8, (i * 7919) % 65536 }' \
        >"$work/frames.seq"
    fig5f=$("$work/timeit" -r "$seq_runs" -w 1 \
        voltseq sh -c 'exec "$0" -s "$1" 2>>"$2"' "$bin/voltseq" "$work/frames.seq" "$seqerr")
    sent=$((sent + frames * (seq_runs + 1)))

    # Figure 6: the floor must print exactly what voltseq prints.
    printf '3 0 0\n3 1 1\n0 15 65535\n1 7\n4 15\n4 2\n2 6 0x1234\n3 3 0x8000\n' >"$work/mixed.seq"
    floor_out=$("$work/floor-seq" "$work/mixed.seq")
    voltseq_out=$("$bin/voltseq" -s "$work/mixed.seq" 2>>"$seqerr")
    if [ "$floor_out" != "$voltseq_out" ]; then
        echo "bench: floor-seq does not print what voltseq -s prints:" >&2
        diff <(echo "$floor_out") <(echo "$voltseq_out") >&2 || true
        exit 1
    fi
    sent=$((sent + 2 * 8))
    fig6=$("$work/timeit" -r "$seq_runs" -w 1 \
        floor "$work/floor-seq" "$work/frames.seq" \
        :: voltseq sh -c 'exec "$0" -s "$1" 2>>"$2"' "$bin/voltseq" "$work/frames.seq" "$seqerr")
    sent=$((sent + 2 * frames * (seq_runs + 1)))

    # Paced: the floor and voltseq one after the other, then both again in
    # real time where that is allowed.
    paced=$((paced_s * 1000))
    awk -v n="$paced" 'BEGIN { for (i = 0; i < n; ++i) printf "0 %d %d\n", i % 8, i % 65536 }' \
        >"$work/paced.seq"
    # One after the other: side by side they would contend for the same
    # simulator at the same deadlines.
    paced_run() { # paced_run NAME FLOOR_FLAGS VOLTSEQ_FLAGS
        # shellcheck disable=SC2086
        "$work/floor-seq" $2 -r 1000 "$work/paced.seq" >/dev/null 2>"$work/$1.floor" ||
            { cat "$work/$1.floor" >&2; exit 1; }
        # shellcheck disable=SC2086
        "$bin/voltseq" -s $3 --rate 1000 "$work/paced.seq" >/dev/null 2>"$work/$1.err" ||
            { cat "$work/$1.err" >&2; exit 1; }
        sent=$((sent + 2 * paced))
    }
    paced_run paced "" ""
    paced_summary=$(tail -n 1 "$work/paced.err")
    rt_allowed=0
    if "$work/floor-seq" -R "$work/mixed.seq" >/dev/null 2>&1; then
        rt_allowed=1
        sent=$((sent + 8))
        paced_run paced-rt -R --realtime
    fi
    if grep -v '^voltseq: commandes envoyées : [0-9]*, en échec : 0$' "$seqerr" >&2; then
        echo "bench: voltseq did not send every frame" >&2
        exit 1
    fi

    sim_hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$sim_pid/status")
    kill -TERM "$sim_pid"
    sim_status=0
    wait "$sim_pid" || sim_status=$?
    sim_pid=
    summary=$(tail -n 1 "$work/simdac.out")
    accepted=$(sed -n 's/.*"accepted": \([0-9]*\).*/\1/p' "$state")
    rejected=$(sed -n 's/.*"rejected": \([0-9]*\).*/\1/p' "$state")
fi

# --- the table -------------------------------------------------------------

cpu=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)
mode=full
[ "$short" = 1 ] && mode=short
printf 'voltset benchmarks, %s mode, %s\n' "$mode" "$(date -u '+%Y-%m-%d %H:%M UTC')"
printf 'machine: %s CPUs, %s, Linux %s, %s\n' "$(nproc)" "${cpu:-unknown CPU}" "$(uname -r)" \
    "$(ldd --version 2>/dev/null | head -n 1 | sed 's/^ldd //')"
printf 'each figure: median of %s runs per command (%s warm-up), commands alternating;\n' "$runs" "$warm"
printf 'ratio = median of the subject / median of its floor, from the same run\n\n'
row() { printf '%-3s %-44s %16s %16s %7s  %s\n' "$@"; }
row "" "subject" "subject" "floor" "ratio" ""

if [ "$isolated" = 1 ]; then
    v=$(field voltset 2 <<<"$fig1") f=$(field floor 2 <<<"$fig1")
    p=$(field pidof 2 <<<"$fig1") fx=$(field floor-cxxrt 2 <<<"$fig1")
    fc=$(field floor-checked 2 <<<"$fig1") fs=$(field floor-streams 2 <<<"$fig1")
    r1=$(ratio "$v" "$fc")
    judge "<=" 1.05 "$r1"
    row 1 "voltset -s / floor-sim -t with libstdc++.so" "$(ms "$v")" "$(ms "$fc")" "$r1" "$verdict"
    row "" "  / floor-sim, plain C (reference)" "$(ms "$v")" "$(ms "$f")" "$(ratio "$v" "$f")" ""
    row "" "  / sh -c 'pidof simdac' (the lookup alone)" "$(ms "$v")" "$(ms "$p")" "$(ratio "$v" "$p")" ""
    row "" "  / floor-sim with libstdc++.so, no check" "$(ms "$v")" "$(ms "$fx")" "$(ratio "$v" "$fx")" ""
    row "" "  / floor-sim -t, C++ streams set up too" "$(ms "$v")" "$(ms "$fs")" "$(ratio "$v" "$fs")" ""
    row "" "  floor-sim -t with libstdc++.so / floor-sim" "$(ms "$fc")" "$(ms "$f")" "$(ratio "$fc" "$f")" ""
else
    row 1 "voltset -s: skipped (no private PID namespace)" "" "" "" ""
fi
t=$(field testbus 2 <<<"$fig2") e=$(field empty 2 <<<"$fig2") ex=$(field empty-cxxrt 2 <<<"$fig2")
row 2 "voltset-testbus -c 3 -n 0 -d 0x8000 / empty" "$(ms "$t")" "$(ms "$e")" "$(ratio "$t" "$e")" \
    "start-up +$(ms "$(awk -v a="$t" -v b="$e" 'BEGIN { print a - b }')")"
row "" "  empty C with libstdc++.so / empty C" "$(ms "$ex")" "$(ms "$e")" "$(ratio "$ex" "$e")" ""
if [ "$isolated" = 1 ]; then
    s=$(field simdac 5 <<<"$fig3s") q=$(field pair 5 <<<"$fig3s")
    r3=$(ratio "$s" "$q")
    judge ">=" 0.8 "$r3"
    row 3 "simdac, stream of $frames frames / pair" "$(fps "$s")" "$(fps "$q")" "$r3" "$verdict"
    s=$(field simdac 5 <<<"$fig3d") q=$(field pair 5 <<<"$fig3d")
    row "" "  drain of $dframes queued frames / pair" "$(fps "$s")" "$(fps "$q")" "$(ratio "$s" "$q")" ""
    row "" "  queue-full retries (stream, drain)" \
        "$(field eagain 3 <<<"$fig3s"), $(field eagain 3 <<<"$fig3d")" \
        "$(field eagain 2 <<<"$fig3s"), $(field eagain 2 <<<"$fig3d")" "" ""
else
    row 3 "simdac bursts: skipped (no private PID namespace)" "" "" "" ""
fi
kb() { printf '%s kB' "$1"; }
if [ "$isolated" = 1 ]; then
    row 4 "peak RSS: voltset -s (with sh, pidof) / floor" "$(kb "$(field voltset 6 <<<"$fig1")")" \
        "$(kb "$(field floor 6 <<<"$fig1")")" "" ""
fi
row "" "  voltset-testbus / empty C" "$(kb "$(field testbus 6 <<<"$fig2")")" "$(kb "$(field empty 6 <<<"$fig2")")" "" ""
if [ "$isolated" = 1 ]; then
    row "" "  simdac after all the bursts (VmHWM)" "$(kb "$sim_hwm")" "" "" ""
    l=$(field voltset-loop 2 <<<"$fig5r") q=$(field voltseq 2 <<<"$fig5r")
    r5=$(ratio "$l" "$q")
    judge ">=" 300 "$r5"
    row 5 "1,000-step ramp: voltset -s loop / voltseq -s" "$(ms "$l")" "$(ms "$q")" "$r5" "$verdict, median of $ramp_runs"
    t=$(field voltseq 2 <<<"$fig5f") p=$(field pair 5 <<<"$fig3s")
    f=$(awk -v n="$frames" -v u="$t" 'BEGIN { print n / (u / 1e6) }')
    row "" "  voltseq -s, $frames frames unpaced / pair" "$(fps "$f")" "$(fps "$p")" "$(ratio "$f" "$p")" "reference (see 6), median of $seq_runs"
    lat() { sed -n "s/.*$1 : \([0-9.]* ms\).*/\1/p" <<<"$paced_summary"; }
    late=$(sed -n 's/.*en retard : \([0-9]*\).*/\1/p' <<<"$paced_summary")
    row "" "  --rate 1000, $paced commands: lateness median" "$(lat 'retard médian')" "" "" ""
    row "" "    99th percentile, largest" "$(lat '99e centile')" "$(lat 'retard maximal')" "" ""
    row "" "    commands behind their deadline" "$late of $paced" "" "" ""
    t=$(field voltseq 2 <<<"$fig6") f=$(field floor 2 <<<"$fig6")
    vr=$(awk -v n="$frames" -v u="$t" 'BEGIN { print n / (u / 1e6) }')
    fr=$(awk -v n="$frames" -v u="$f" 'BEGIN { print n / (u / 1e6) }')
    r6=$(ratio "$vr" "$fr")
    judge ">=" 0.8 "$r6"
    row 6 "voltseq -s, $frames commands / floor-seq" "$(fps "$vr")" "$(fps "$fr")" "$r6" "$verdict, median of $seq_runs"
    # The floor's figures are in microseconds, voltseq's in milliseconds.
    floor_lat() { sed -n "s/.* $2 \([0-9.]*\).*/\1/p" "$work/$1.floor"; }
    vs_lat() { sed -n "s/.*$2 : \([0-9.]*\) ms.*/\1/p" "$work/$1.err" | awk '{ print $1 * 1000 }'; }
    us() { awk -v u="$1" 'BEGIN { printf "%.3f ms", u / 1000 }'; }
    paced_rows() { # paced_rows NAME LABEL
        local vm vp fm fp
        vm=$(vs_lat "$1" 'retard médian') vp=$(vs_lat "$1" '99e centile')
        fm=$(floor_lat "$1" median) fp=$(floor_lat "$1" p99)
        row "" "  $2: lateness median" "$(us "$vm")" "$(us "$fm")" "$(ratio "$vm" "$fm")" ""
        local r
        r=$(ratio "$vp" "$fp")
        judge "<=" 1.5 "$r"
        row "" "    99th percentile" "$(us "$vp")" "$(us "$fp")" "$r" "$verdict"
    }
    paced_rows paced "--rate 1000, $paced commands"
    if [ "$rt_allowed" = 1 ]; then
        paced_rows paced-rt "--realtime --rate 1000"
    else
        row "" "  --realtime: not allowed here (SCHED_FIFO or mlockall refused)" "" "" "" ""
    fi
else
    row 5 "voltseq -s: skipped (no private PID namespace)" "" "" "" ""
fi
if [ "$isolated" = 1 ]; then
    BENCH_IN_RUN=1 BENCH_SHORT=$short BENCH_AIMS_FILE="$work/aims.voltsetd" \
        bash "$here/voltsetd.sh" --inner --build-dir "$build"
    aims_add "$work/aims.voltsetd"
fi
if [ "$isolated" = 1 ]; then
    printf '\nsimdac: %s frames sent, %s accepted, %s rejected; exit status %s; "%s"\n' \
        "$sent" "$accepted" "$rejected" "$sim_status" "$summary"
    if [ "$accepted" != "$sent" ] || [ "$rejected" != 0 ] || [ "$sim_status" != 0 ]; then
        echo "bench: simdac did not take every frame" >&2
        exit 1
    fi
fi
if [ -n "${BENCH_STARTED:-}" ]; then
    printf '\nbench: %s mode, %s s in all\n' "$mode" "$(($(date +%s) - BENCH_STARTED))"
fi
aims_line
