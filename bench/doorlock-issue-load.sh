#!/usr/bin/env bash
# The door lock record store under load, beside the disk's own yardstick: runs
# VorskPolice --headless --mode doorlock with a driver in a fresh folder, with
# UseNativeDoorlockDb=1 and SaveDoorlockRecord=1 (every IssueCard writes its room and its
# issue record, each durable before the answer), measures the single-writer fsync rate in
# that folder, then "IssueCard" requests for different rooms with pms-load at concurrency 1
# and 32. Only 127.0.0.1.
#
# Usage: [STORE=SQLite|PostgreSQL] bench/doorlock-issue-load.sh [BIN_FOLDER [DRIVER]]
#   BIN_FOLDER  the built programs (default build/bin, the release build)
#   DRIVER      the door lock driver (default BIN_FOLDER/libDoorlockSim.so)
# REQUESTS (default 400) sets the number of requests of each pms-load run. STORE=PostgreSQL
# puts the record store in a database of a throwaway PostgreSQL server of its own
# (scripts/test-postgresql.sh, fsync on, its socket only), stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
driver=$(realpath "${2:-$bin/libDoorlockSim.so}")
requests=${REQUESTS:-400}
store=${STORE:-SQLite}

folder=$(mktemp -d "${TMPDIR:-/tmp}/vorsk-doorlock-load-XXXXXX")
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  [ "$store" = PostgreSQL ] && bash scripts/test-postgresql.sh stop "$folder/postgresql"
  rm -rf "$folder"
}
trap cleanup EXIT

# A free port below 32768 (the kernel hands out the ones above to outgoing connections).
port=
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 12000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "no free port found" >&2; exit 1; }

cp "$bin/VorskPolice" "$folder/"
cp "$driver" "$folder/"
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n' \
  "$port" > "$folder/Option.ini"
if [ "$store" = PostgreSQL ]; then
  VORSK_PG_CALLER=$$ bash scripts/test-postgresql.sh start "$folder/postgresql" --durable
  pghost=$(cat "$folder/postgresql/host")
  psql -qh "$pghost" -U vorsk -d postgres -c 'create database vorsk'
  printf '[RecordStore]\r\nKind=PostgreSQL\r\nHost=%s\r\nDatabase=vorsk\r\nUser=vorsk\r\n' \
    "$pghost" >> "$folder/Option.ini"
fi
"$folder/VorskPolice" --create-record-store > /dev/null

echo "== fsync rate in $folder"
"$bin/fsync-rate" --count 1000 --seconds 5 "$folder"

"$folder/VorskPolice" --headless --mode doorlock --driver "$folder/$(basename "$driver")" \
  > "$folder/server.out" 2>&1 &
server=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

for concurrency in 1 32; do
  echo "== IssueCard, concurrency $concurrency ($(basename "$driver"))"
  "$bin/pms-load" 127.0.0.1 "$port" --requests "$requests" --concurrency "$concurrency" \
    --payload tools/pms-load/issue-card.xml
done
if [ "$store" = PostgreSQL ]; then
  echo "== store (PostgreSQL): $(psql -qtAh "$pghost" -U vorsk -d vorsk -c 'select count(*) from T_IssueCardRecord') issue records"
else
  echo "== store: $(sqlite3 "$folder/Client.mdb" 'select count(*) from T_IssueCardRecord') issue records, integrity $(sqlite3 "$folder/Client.mdb" 'pragma integrity_check')"
fi
