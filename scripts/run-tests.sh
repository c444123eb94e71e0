#!/usr/bin/env bash
# Builds everything and runs the whole test suite. Installs what is missing
# first. The build goes to build/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${BUILD_DIR:-build}
jobs=$(nproc)

cmake -S . -B "$build" -DBUILD_TESTING=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
