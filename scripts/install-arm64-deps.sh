#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what cross-building and testing for arm64 needs, only what is
# missing: scripts/install-cross-deps.sh arm64, which lists it.
exec "$(dirname "$0")/install-cross-deps.sh" arm64 "$@"
