#!/usr/bin/env bash
# Builds everything, tests included, with AddressSanitizer (LeakSanitizer
# included) and UndefinedBehaviorSanitizer in build-asan/, then runs the
# whole test suite there: the "asan" presets of CMakePresets.json.
#
# The test preset's run-time options make every report fatal and give it an
# exit status of its own, 86 for AddressSanitizer and LeakSanitizer, 87 for
# UndefinedBehaviorSanitizer, so any report fails the test that ran the
# program; tests/valgrind/lsan.supp says which leak is intended.
#
# Environment: JOBS (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
