#!/usr/bin/env bash
# Installs the Debian packages the build and the test suite need, only those
# that are missing, non-interactively. Extra package names may be given as
# arguments. Does nothing (and needs no privilege) when all are present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libbcm2835-dev
  libgtest-dev libgmock-dev nlohmann-json3-dev sigrok-cli
  sysvinit-utils util-linux binutils procps
  groff-base dpkg-dev
  valgrind clang libclang-rt-14-dev
  "$@"
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installation des paquets manquants : ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "Paquets manquants et ni root ni sudo : ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
