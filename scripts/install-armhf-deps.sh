#!/usr/bin/env bash
# Installs what cross-building and testing for armhf needs, only what is
# missing: scripts/install-cross-deps.sh armhf, which lists it.
exec "$(dirname "$0")/install-cross-deps.sh" armhf "$@"
