#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything, tests included, with AddressSanitizer (LeakSanitizer
# included) and UndefinedBehaviorSanitizer in build-asan/, then runs the
# whole test suite there: the "asan" presets of CMakePresets.json.
#
# The test preset's run-time options make every report fatal and end the
# program with exit status 86, which no program of the project uses, so any
# report fails the test that ran the program; tests/valgrind/lsan.supp says
# which leak is intended.
#
# Environment: JOBS (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build test
jobs=${JOBS:-$(nproc)}

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
