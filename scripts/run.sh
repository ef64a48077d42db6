#!/usr/bin/env bash
# make run: starts the built server on the simulated reader, from build/bin.
# make run MODE=member: the member card interface on the simulated member card device.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
args=()

# A card on the simulated reader, unless someone has set one up already.
if [ ! -f "$bin/VorskSim.ini" ]; then
  cp platform/vorsk/VorskSim.sample.ini "$bin/VorskSim.ini"
  echo "Put the sample card on the simulated reader: $bin/VorskSim.ini"
fi

if [ "${MODE:-police}" = member ]; then
  if [ ! -f "$bin/MemberSim.ini" ]; then
    cp drivers/MemberSim.sample.ini "$bin/MemberSim.ini"
    echo "Put the sample member card on the simulated device: $bin/MemberSim.ini"
  fi
  args=(--mode member --driver "$PWD/$bin/libMemberSim.so")
fi

# The installation's default administrator password: random, shown this once.
if [ ! -f "$bin/Install.ini" ]; then
  password=$(head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12)
  printf '%s\n' "$password" | "$bin/VorskPolice" --set-default-password >/dev/null
  echo "Default administrator password (shown only now, note it): $password"
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin/VorskPolice" "${args[@]}"
fi
echo "No display: running headless; Ctrl+C stops the server."
exec "$bin/VorskPolice" --headless "${args[@]}"
