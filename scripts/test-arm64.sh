#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds for arm64 (ARMv8-A) and runs the test suite under
# qemu-aarch64 as a Cortex-A72, the Pi 4's core, then the programs on the
# Pi 3's Cortex-A53 and the Pi 5's Cortex-A76:
#
#   scripts/test-arm64.sh [BUILD_DIR]        (default: build-arm64)
#   scripts/test-arm64.sh --run COMMAND...
#
# The same as scripts/test-cross.sh arm64 ..., which describes the steps.
exec "$(dirname "$0")/test-cross.sh" arm64 "$@"
