#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds for armel (ARMv5TE code) and runs the test suite under
# qemu-arm as an ARM1176, the BCM2835's core:
#
#   scripts/test-armel.sh [BUILD_DIR]        (default: build-armel)
#   scripts/test-armel.sh --run COMMAND...
#
# The same as scripts/test-cross.sh armel ..., which describes the steps.
exec "$(dirname "$0")/test-cross.sh" armel "$@"
