#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs the whole test suite, installing what is missing
# first. Stages, in order (the table below):
#   native   the build in build/ (or $BUILD_DIR) and its ctest suite
#   asan     the same suite built with AddressSanitizer and UBSan (build-asan/)
#   armhf    the suite cross-built for 32-bit ARM, run under qemu-arm
#            (build-armhf/; needs root, or sudo without a password, and
#            Linux 6.7 or later, see docs/cross-building.md)
#   armel    the same for the BCM2835's ARMv6 core: armel, qemu's ARM1176
#            (build-armel/; the same needs)
#   arm64    the suite cross-built for 64-bit ARM, run under qemu-aarch64
#            as the Pi 4's Cortex-A72, then the programs on the Pi 3's
#            Cortex-A53 and the Pi 5's Cortex-A76 (build-arm64/; the same
#            needs)
#   bench    the benchmarks in short mode (figures only, no assertion)
#
#   scripts/run-tests.sh [STAGE...]      (default: all of them)
#
# Each stage's full output goes to <build>/test-logs/<stage>.log; the
# terminal shows a progress line at least every 10 seconds while a stage
# runs (the tests done out of the total, or the build's percentage), then
# the stage's summary, one line per reason why tests were skipped with
# their number (the names are in the log), and the whole log of a stage
# that fails. The last line is "N passed, N failed, N skipped" over every
# stage, counted as ctest counts; a stage left out, or one that fails
# outside its tests (a build error), is named on the lines before it.
#
# Environment: BUILD_DIR (default: build), JOBS (default: nproc).
set -euo pipefail
self=$(readlink -f "$0")
cd "$(dirname "$self")/.."

# The usage: the comment at the top of this file.
usage() {
  echo "Usage: scripts/run-tests.sh [-h|--help] [STAGE...]"
  echo
  sed -n '3,/^$/{/^#/!q;s/^# \{0,1\}//;p}' "$self"
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
esac

# One line per stage: its name, "root" when it needs root (an ordinary user
# gets it through sudo -n where allowed, else the stage is left out), the
# build tree its ctest runs in ("-": $BUILD_DIR or build/), and the command
# that runs it.
stage_table='
native  -     -            native_stage
asan    -     build-asan   scripts/run-sanitized-tests.sh
armhf   root  build-armhf  scripts/test-cross.sh armhf build-armhf
armel   root  build-armel  scripts/test-cross.sh armel build-armel
arm64   root  build-arm64  scripts/test-cross.sh arm64 build-arm64
bench   -     -            bench/run.sh --short
'

declare -A stage_root stage_tree stage_cmd
order=()
while read -r name root tree cmd; do
  [[ -n $name ]] || continue
  order+=("$name")
  stage_root[$name]=$root
  stage_tree[$name]=$tree
  stage_cmd[$name]=$cmd
done <<<"$stage_table"

stages=("$@")
[[ ${#stages[@]} -gt 0 ]] || stages=("${order[@]}")
for s in "${stages[@]}"; do
  [[ -n ${stage_cmd[$s]:-} ]] || { echo "unknown stage: $s (stages: ${order[*]}; see --help)" >&2; exit 2; }
done

export JOBS=${JOBS:-$(nproc)}
build=${BUILD_DIR:-build}
logs=$build/test-logs
[[ $logs == /* ]] || logs=$PWD/$logs
mkdir -p "$logs"

scripts/install-deps.sh build test

# Chained: it runs as the left side of ||, where set -e does not apply, and a
# failed build must not leave ctest to pass on the binaries of an earlier one.
native_stage() {
  cmake -S . -B "$build" -DBUILD_TESTING=ON &&
    cmake --build "$build" -j "$JOBS" &&
    ctest --test-dir "$build" --output-on-failure -j "$JOBS"
}

# count LOG: "PASSED FAILED SKIPPED RUNS" from ctest's own lines: its
# closing line "...% tests passed, F tests failed out of T" and the block
# under "The following tests did not run:". ctest counts a (Skipped) test in
# T as passed, and leaves a (Disabled) one out of T; both are skipped here.
count() {
  awk '
    /tests passed, [0-9]+ tests? failed out of [0-9]+/ {
      n = split($0, w, " ")
      for (i = 1; i <= n; i++) {
        if (w[i] == "failed" && w[i + 1] == "out") { f += w[i - 2]; t += w[i + 3] }
      }
      runs++
    }
    /^The following tests did not run:/ { block = 1; next }
    block && /^[[:space:]]*$/ { block = 0 }
    block && /\(Skipped\)[[:space:]]*$/ { s++ }
    block && /\(Disabled\)[[:space:]]*$/ { d++ }
    END { printf "%d %d %d %d\n", t - f - s, f, s + d, runs }
  ' "$1"
}

# What the terminal shows of a passing stage: ctest's closing part (from its
# last closing line on) without the names of the tests that did not run
# (skip_reasons sums them up), or the end of the output when no ctest ran.
summary_of() {
  local at
  at=$(grep -nE 'tests passed, [0-9]+ tests? failed out of' "$1" | tail -n 1 | cut -d: -f1) || true
  if [[ -n $at ]]; then
    tail -n +"$at" "$1" | awk '
      /^The following tests did not run:/ { block = 1; next }
      block && /^[[:space:]]*$/ { block = 0 }
      !block' | grep -v '^$' | grep -vE '^Label Time Summary:|sec\*proc' || true
  else
    tail -n 40 "$1"
  fi
}

# progress STAGE LOG: runs beside a stage; every 10 seconds, one line with
# what the log shows so far: the tests done out of the total while ctest
# runs, else the build's percentage, else the time alone.
progress() {
  local stage=$1 log=$2 start=$SECONDS tick=0 tail line
  while :; do
    sleep 1
    tick=$((tick + 1))
    ((tick % 10 == 0)) || continue
    tail=$(tail -c 65536 "$log" 2>/dev/null | tr -d '\r') || tail=''
    line=$(grep -oE '^ *[0-9]+/[0-9]+ Test +#' <<<"$tail" | tail -n 1 | grep -oE '[0-9]+/[0-9]+') || true
    if [[ -n $line ]]; then
      line="tests done: $line"
    else
      line=$(grep -oE '^\[ *[0-9]+%\]' <<<"$tail" | tail -n 1 | tr -d '[] ') || true
      if [[ -n $line ]]; then line="building: $line"; else line=running; fi
    fi
    local took=$((SECONDS - start))
    echo "  $stage: $line ($((took / 60))m$((took % 60))s)"
  done
}

# skip_reasons LOG SINCE TREE: one line per reason why tests of the stage
# did not run, with their number, most frequent first. The names come from
# ctest's "did not run" block in LOG, the reasons from what each of those
# tests printed, kept by ctest in the LastTest logs of the stage's build tree
# TREE written since the file SINCE (another ctest elsewhere, even one run at
# the same time, is not read):
# GoogleTest's message after "Skipped", the launcher's line when there is no
# private PID namespace, or else the test's last line (a test that exits
# with its skip status says why last). The names, by reason, are appended
# to LOG.
skip_reasons() {
  local log=$1 since=$2 tree=$3 names
  names=$(awk '
    /^The following tests did not run:/ { block = 1; next }
    block && /^[[:space:]]*$/ { block = 0 }
    block && /\((Skipped|Disabled)\)[[:space:]]*$/ {
      kind = $0 ~ /\(Disabled\)[[:space:]]*$/ ? "disabled" : "skipped"
      sub(/^[[:space:]]*[0-9]+ - /, ""); sub(/ \((Skipped|Disabled)\)[[:space:]]*$/, "")
      print kind "\t" $0
    }' "$log")
  [[ -n $names ]] || return 0
  local -a last_tests=()
  mapfile -t last_tests < <(find "$tree/Testing/Temporary" -maxdepth 1 -name 'LastTest*.log' \
    -newer "$since" 2>/dev/null | sort)
  local reasons
  reasons=$(awk -F '\t' '
    FNR == NR { kind[$2] = $1; next }
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
    /^Output:$/ { out = 1; getline; n = 0; skipped = ""; launcher = ""; lastline = ""; next }
    out && /^<end of output>$/ {
      out = 0
      if (!(name in kind) || (name in why)) next
      why[name] = skipped != "" ? skipped : launcher != "" ? launcher : lastline
      next
    }
    out {
      line = $0; sub(/^[[:space:]]+/, "", line); sub(/[[:space:]]+$/, "", line)
      if (grab && line != "") { if (skipped == "") skipped = line; grab = 0 }
      if (line ~ /: Skipped$/ || line == "Skipped") grab = 1
      if (line ~ /^isolated-run: /) launcher = line
      if (line != "" && line !~ /^\[ *(SKIPPED|PASSED|OK|RUN|=+|-+) *\]/) lastline = line
    }
    END {
      for (name in kind) {
        r = kind[name] == "disabled" ? "disabled in this build" : (name in why && why[name] != "" ? why[name] : "no reason given")
        sub(/^DACTEST_NOT_ISOLATED: /, "", r)
        print r "\t" name
      }
    }' <(printf '%s\n' "$names") "${last_tests[@]}" | LC_ALL=C sort)
  {
    echo
    echo "Tests that did not run, by reason:"
    awk -F '\t' '$1 != prev { print $1 ":"; prev = $1 } { print "    " $2 }' <<<"$reasons"
  } >>"$log"
  cut -f1 <<<"$reasons" | uniq -c | sort -k1,1nr -s | sed -E 's/^ *([0-9]+) /\1 skipped: /'
}

passed=0 failed=0 skipped=0
notes=()
for s in "${stages[@]}"; do
  read -r -a cmd <<<"${stage_cmd[$s]}"
  if [[ ${stage_root[$s]} == root ]] && [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      cmd=(sudo -n --preserve-env=JOBS "${cmd[@]}")
    else
      echo "=== $s: left out, it needs root or sudo without a password (see docs/cross-building.md) ==="
      notes+=("$s: left out (needs root or sudo)")
      continue
    fi
  fi
  log=$logs/$s.log
  echo "=== $s === (full output: $build/test-logs/$s.log)"
  start=$SECONDS
  status=0
  : >"$log"
  marker=$logs/.$s.start
  touch "$marker"
  progress "$s" "$log" &
  watcher=$!
  "${cmd[@]}" >>"$log" 2>&1 </dev/null || status=$?
  kill "$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  took=$((SECONDS - start))
  read -r p f sk runs < <(count "$log")
  if [[ $status -ne 0 ]]; then
    cat "$log"
    echo "--- $s: FAILED (exit status $status, $((took / 60))m$((took % 60))s) ---"
    if [[ $f -eq 0 ]]; then
      # The stage failed outside its tests: counted as one failure.
      failed=$((failed + 1))
      notes+=("$s: failed outside its tests (exit status $status, see $build/test-logs/$s.log)")
    fi
  else
    summary_of "$log"
    echo "--- $s: passed ($((took / 60))m$((took % 60))s) ---"
  fi
  if [[ $runs -gt 0 ]]; then
    echo "$s: $p passed, $f failed, $sk skipped"
    tree=${stage_tree[$s]}
    [[ $tree != - ]] || tree=$build
    skip_reasons "$log" "$marker" "$tree" | sed "s/^/  /" || true
  fi
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + sk))
done

echo
for n in "${notes[@]}"; do echo "$n"; done
echo "$passed passed, $failed failed, $skipped skipped"
[[ $failed -eq 0 ]]
