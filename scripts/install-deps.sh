#!/usr/bin/env bash
# Installs the Debian packages the programs need, in two parts:
#   install-deps.sh          what building and running need (make build, make run, make package)
#   install-deps.sh --tests  that and what the tests, benchmarks and fuzzing need in addition
#                            (make test, make bench, make fuzz)
# A front-desk PC that only runs the server gets the first part: no PostgreSQL server, no
# compiler for the sanitizers, no X server. Idempotent: runs apt-get only when a package is
# missing.
set -euo pipefail

# Building, the package (rsvg-convert draws the icons; dpkg-shlibdeps and file find the
# package's library dependencies) and running: Qt's SQLite driver for Client.mdb, its
# PostgreSQL driver for a store shared by several desks, Qt's translations for the standard
# buttons, a font with Chinese glyphs for the windows, sqlite3 to look into the record store,
# libsystemd to tell systemd how the service is, pcsc-lite for the member card driver of
# contactless readers.
run_packages=(
  build-essential cmake ninja-build pkg-config file
  qt6-base-dev qt6-base-dev-tools libgl-dev libssl-dev
  libqt6sql6-sqlite libqt6sql6-psql qt6-translations-l10n fonts-wqy-microhei sqlite3 libsqlite3-dev
  librsvg2-bin libsystemd-dev libpcsclite-dev
)
# The tests (GoogleTest; a throwaway PostgreSQL server for the shared store; Xvfb, xauth, libxcb,
# x11-utils and ImageMagick for the windows and their pictures; desktop-file-validate for
# the package test; Python for the load run and the virtual member card; a pcscd of the
# tests' own with the vpcd virtual reader), the benchmarks (Google Benchmark, pugixml) and
# the fuzz targets (clang with its run-time libraries), and clang-format for the layout
# check.
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev libpugixml-dev
  postgresql clang libclang-rt-dev clang-format
  xvfb xauth libxcb1-dev x11-utils imagemagick desktop-file-utils python3
  pcscd vsmartcard-vpcd iproute2 util-linux
)

packages=("${run_packages[@]}")
case "${1:-}" in
  "") ;;
  --tests) packages+=("${test_packages[@]}") ;;
  *)
    echo "usage: install-deps.sh [--tests]" >&2
    exit 2
    ;;
esac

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
