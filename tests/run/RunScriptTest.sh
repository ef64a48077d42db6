#!/usr/bin/env bash
# scripts/run.sh (make run) and its reader choice, in a scratch copy of the source folder
# with a stand-in for the built server that records how it was started:
#   RunScriptTest.sh SOURCE_DIR
set -euo pipefail

source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vorsk-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$work/scripts" "$work/platform/vorsk" "$work/build/bin"
cp "$source/scripts/run.sh" "$work/scripts/"
cp "$source/platform/vorsk/VorskSim.sample.ini" "$work/platform/vorsk/"
bin=$work/build/bin
cat >"$bin/VorskPolice" <<'STUB'
#!/bin/sh
if [ "$1" = --set-default-password ]; then cat >"$(dirname "$0")/Install.ini"; exit 0; fi
echo "$*" >"$(dirname "$0")/started"
STUB
chmod +x "$bin/VorskPolice"
sample=$(cat "$source/platform/vorsk/VorskSim.sample.ini")

# make run as it runs scripts/run.sh, without a display; READER as given ("" for none).
run() {
  rm -f "$bin/started"
  env -u DISPLAY -u WAYLAND_DISPLAY ${1:+READER=$1} MODE=police bash "$work/scripts/run.sh" >"$work/out" 2>&1
}

# The default: the sample card on the simulated reader.
run "" || fail "make run failed: $(cat "$work/out")"
[ "$(cat "$bin/VorskSim.ini" 2>/dev/null)" = "$sample" ] || fail "make run did not put the sample card on the simulated reader"
[ "$(cat "$bin/started")" = --headless ] || fail "make run started: $(cat "$bin/started")"

# The hotel's own card on the simulated reader, then the reader module: the card is set
# aside, not lost, and no simulated reader is left.
printf '[Card]\nName=own card\n' >"$bin/VorskSim.ini"
run module || fail "make run READER=module failed: $(cat "$work/out")"
[ ! -e "$bin/VorskSim.ini" ] || fail "make run READER=module left the simulated reader in place"
[ "$(cat "$bin/VorskSim.ini.off" 2>/dev/null)" = "$(printf '[Card]\nName=own card')" ] || fail "the own card was not set aside"
[ "$(cat "$bin/started")" = --headless ] || fail "make run READER=module started: $(cat "$bin/started")"
grep -q "reader module" "$work/out" || fail "make run READER=module does not say it reads from the reader module: $(cat "$work/out")"

# Again on the module: still no sample card.
run module || fail "make run READER=module failed the second time"
[ ! -e "$bin/VorskSim.ini" ] || fail "a second make run READER=module put a card on the simulated reader"

# Back on the simulated reader: the own card, not the sample.
run sim || fail "make run READER=sim failed: $(cat "$work/out")"
[ "$(cat "$bin/VorskSim.ini" 2>/dev/null)" = "$(printf '[Card]\nName=own card')" ] || fail "make run READER=sim did not put the own card back"
[ ! -e "$bin/VorskSim.ini.off" ] || fail "the set-aside card is still set aside"

# Anything else is refused before the server starts.
if run usb; then fail "make run READER=usb ran"; fi
[ ! -e "$bin/started" ] || fail "make run READER=usb started the server"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "run script: all checks passed"
