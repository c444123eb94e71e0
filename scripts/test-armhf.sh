#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds for armhf (ARMv7) and runs the test suite under qemu-arm:
#
#   scripts/test-armhf.sh [BUILD_DIR]        (default: build-armhf)
#   scripts/test-armhf.sh --run COMMAND...
#
# The same as scripts/test-cross.sh armhf ..., which describes the steps.
exec "$(dirname "$0")/test-cross.sh" armhf "$@"
