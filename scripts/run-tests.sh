#!/usr/bin/env bash
# Builds everything and runs the whole test suite, installing what is missing
# first. Stages, in order:
#   native   the build in build/ (or $BUILD_DIR) and its ctest suite
#   asan     the same suite built with AddressSanitizer and UBSan (build-asan/)
#   armhf    the suite cross-built for 32-bit ARM, run under qemu-arm
#            (build-armhf/; needs root and Linux 6.7 or later, see README)
#   armel    the same for the BCM2835's ARMv6 core: armel, qemu's ARM1176
#            (build-armel/; the same needs)
#   bench    the benchmarks in short mode (figures only, no assertion)
#
#   scripts/run-tests.sh [STAGE...]      (default: all five)
#
# Ends with one line "N passed, N failed" over every ctest run.
set -euo pipefail
self=$(readlink -f "$0")
cd "$(dirname "$self")/.."

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(native asan armhf armel bench)
jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

scripts/install-deps.sh

# Runs one stage, its output both shown and kept for the summary.
stage() {
  local name=$1
  shift
  echo "=== $name ==="
  "$@" 2>&1 | tee "$logs/$name.log"
  return "${PIPESTATUS[0]}"
}

native() {
  local build=${BUILD_DIR:-build}
  cmake -S . -B "$build" -DBUILD_TESTING=ON
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
}

status=0
for s in "${stages[@]}"; do
  case $s in
    native) stage native native || status=1 ;;
    asan) stage asan scripts/run-sanitized-tests.sh || status=1 ;;
    armhf | armel)
      # The emulated run registers qemu-arm in namespaces of its own, which
      # takes root; an ordinary user gets it through sudo where allowed.
      if [ "$(id -u)" -eq 0 ]; then
        stage "$s" scripts/test-cross.sh "$s" "build-$s" || status=1
      elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        stage "$s" sudo -n scripts/test-cross.sh "$s" "build-$s" || status=1
      else
        echo "=== $s: left out, the emulated run needs root or sudo (see README) ==="
      fi ;;
    bench) stage bench bench/run.sh --short || status=1 ;;
    *) echo "unknown stage: $s" >&2; exit 2 ;;
  esac
done

# ctest closes with "...% tests passed, F tests failed out of T".
passed=0 failed=0
for log in "$logs"/*.log; do
  [ -e "$log" ] || continue
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1) || continue
  f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + t - f))
  failed=$((failed + f))
done
[ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1
echo "$passed passed, $failed failed"
exit "$status"
