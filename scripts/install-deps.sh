#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: runs apt-get only when a package is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite sqlite3 libsqlite3-dev libqt6sql6-psql postgresql libgl-dev qt6-translations-l10n
  libssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libpugixml-dev
  clang libclang-rt-dev
  fonts-wqy-microhei xvfb xauth x11-utils imagemagick
  librsvg2-bin desktop-file-utils python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
