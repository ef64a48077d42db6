#!/usr/bin/env bash
# make run [MODE=doorlock|member] [READER=module]: starts the built server from build/bin, in
# the police interface on the simulated reader (the default) or on a real reader module
# (READER=module), in the door lock interface on the simulated encoder or in the member card
# interface on the simulated member card device.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
mode=${MODE:-police}
reader=${READER:-sim}
arguments=()

case "$mode" in
  police)
    case "$reader" in
      sim)
        # A card on the simulated reader: the one set aside by READER=module, else the
        # sample, unless someone has set one up already.
        if [ ! -f "$bin/VorskSim.ini" ] && [ -f "$bin/VorskSim.ini.off" ]; then
          mv "$bin/VorskSim.ini.off" "$bin/VorskSim.ini"
          echo "The simulated reader is back with its card: $bin/VorskSim.ini"
        elif [ ! -f "$bin/VorskSim.ini" ]; then
          cp platform/vorsk/VorskSim.sample.ini "$bin/VorskSim.ini"
          echo "Put the sample card on the simulated reader: $bin/VorskSim.ini"
        fi
        ;;
      module)
        # The reader library uses the real reader only without VorskSim.ini: its card is set
        # aside, for READER=sim to put back.
        if [ -f "$bin/VorskSim.ini" ]; then
          mv "$bin/VorskSim.ini" "$bin/VorskSim.ini.off"
          echo "The simulated reader's card is set aside: $bin/VorskSim.ini.off"
        fi
        echo "Reading ID cards from the reader module: the port of $bin/VorskReader.ini, else the first of /dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS* that answers"
        ;;
      *)
        echo "READER must be sim or module, not: $reader" >&2
        exit 2
        ;;
    esac
    ;;
  doorlock)
    # The simulated encoder's settings, unless someone has set them up already.
    if [ ! -f "$bin/DoorlockSim.ini" ]; then
      cp drivers/DoorlockSim.sample.ini "$bin/DoorlockSim.ini"
      echo "The simulated encoder's settings: $bin/DoorlockSim.ini"
    fi
    # The door lock options that keep rooms' start times and issued cards in the record
    # store, in an Option.ini of the owner's only (it will hold the password's hash), unless
    # someone has written one already.
    if [ ! -f "$bin/Option.ini" ]; then
      (umask 077 && printf '[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n' >"$bin/Option.ini")
      echo "Rooms' start times and issued cards are kept in the record store: $bin/Option.ini"
    fi
    # The record store, created once (by a program that can create it).
    if [ ! -f "$bin/Client.mdb" ]; then
      "$bin/VorskPolice" --create-record-store
    fi
    arguments=(--mode doorlock --driver "$PWD/$bin/libDoorlockSim.so")
    ;;
  member)
    # The card on the simulated member card device, unless someone has set one up already.
    if [ ! -f "$bin/MemberSim.ini" ]; then
      cp drivers/MemberSim.sample.ini "$bin/MemberSim.ini"
      echo "Put the sample member card on the simulated device: $bin/MemberSim.ini"
    fi
    arguments=(--mode member --driver "$PWD/$bin/libMemberSim.so")
    ;;
  *)
    echo "MODE must be police, doorlock or member, not: $mode" >&2
    exit 2
    ;;
esac

# The installation's default administrator password: random, shown this once.
if [ ! -f "$bin/Install.ini" ]; then
  password=$(head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12)
  printf '%s\n' "$password" | "$bin/VorskPolice" --set-default-password >/dev/null
  echo "Default administrator password (shown only now, note it): $password"
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin/VorskPolice" "${arguments[@]}"
fi
echo "No display: running headless; Ctrl+C stops the server."
exec "$bin/VorskPolice" --headless "${arguments[@]}"
