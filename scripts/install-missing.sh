#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages named on the command line that are not
# installed yet, non-interactively, as root or through sudo. Does nothing,
# and needs no privilege, when all are present. Names may carry an
# architecture (libgtest-dev:armhf); an arch-less name means the host's
# architecture, or "all".
#
#   scripts/install-missing.sh [--label TEXT] [--arch ARCH] PACKAGE...
#
# --arch adds ARCH to dpkg's foreign architectures first, when something
# is missing (multiarch packages of a cross stage).
# Shared by install-deps.sh and the cross-stage install scripts.
set -euo pipefail

label=dependencies
arch=
while [[ $# -gt 0 ]]; do
  case $1 in
    --label) label=$2; shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    *) break ;;
  esac
done

native=$(dpkg --print-architecture)
# dpkg-query lists every architecture's instance of an arch-less name: ask
# for the host's one, or the "all" one, by name.
is_installed() {
  local name status
  for name in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null) || continue
    [[ $status == installed ]] && return 0
  done
  return 1
}
installed() {
  case $1 in
    *:*) is_installed "$1" ;;
    *) is_installed "$1:$native" "$1:all" ;;
  esac
}

missing=()
for pkg in "$@"; do
  installed "$pkg" || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "$label: installing ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "$label: missing ${missing[*]}, and neither root nor sudo to install them" >&2
  exit 1
fi

if [[ -n $arch ]] && [[ $arch != "$native" ]] &&
  ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  "${as_root[@]}" dpkg --add-architecture "$arch"
fi
export DEBIAN_FRONTEND=noninteractive
# A third-party source that cannot be reached (or has no index for a foreign
# architecture) makes apt-get update complain; Debian's indexes are what
# matter, and the install below fails clearly if they are missing.
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq || echo "$label: apt-get update reported errors; trying the install anyway" >&2
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"

for pkg in "${missing[@]}"; do
  if ! installed "$pkg"; then
    echo "$label: $pkg is still missing" >&2
    exit 1
  fi
done
