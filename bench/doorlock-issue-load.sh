#!/usr/bin/env bash
# The door lock record store under load, beside the disk's own yardstick, in one run:
#  - the single-writer fsync rate of the disk that holds the program folder (fsync-rate:
#    4 KiB appends, each synced, bounded in count and time);
#  - for each store, VorskPolice --headless --mode doorlock in a fresh program folder with
#    UseNativeDoorlockDb=1 and SaveDoorlockRecord=1 (every IssueCard writes its room and its
#    issue record, each durable before the answer) and the driver writing no file of its own
#    (DoorlockSim.ini [Encoder] MemoryOnly=1), then "IssueCard" requests for different rooms
#    with pms-load at concurrency 1, 8 and 32; the store "none" is the same server with both
#    settings 0, the yardstick of what the server costs without a store;
#  - a summary: each rate, and each rate over the fsync rate beside its goal (concurrency 1:
#    at least 0.7, one commit per request; concurrency 32: at least 2, requests that arrive
#    together share a commit), and the commits (fdatasync calls, counted with perf where it
#    can) per request.
# Concurrency 32 overflows the listener's backlog of 15 pending connections: the kernel drops
# the SYNs beyond it and the clients send them again after 1 s, which shows as a p99 latency
# of about a second, with or without a store. Concurrency 8 shows the store's sharing of
# commits below that limit.
# Only 127.0.0.1.
#
# Usage: bench/doorlock-issue-load.sh [BIN_FOLDER [DRIVER]]
#   BIN_FOLDER  the built programs (default build/bin, the release build)
#   DRIVER      the door lock driver (default BIN_FOLDER/libDoorlockSim.so)
# REQUESTS (default 400) sets the number of requests of each pms-load run. STORES (default
# "none SQLite PostgreSQL") the stores measured. PostgreSQL runs on a throwaway server of its own
# (scripts/test-postgresql.sh, fsync on, its socket only; its data folder under /tmp),
# stopped at the end; when none can be started its figures are left out with a note.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
driver=$(realpath "${2:-$bin/libDoorlockSim.so}")
requests=${REQUESTS:-400}
stores=${STORES:-none SQLite PostgreSQL}

root=$(mktemp -d "${TMPDIR:-/tmp}/vorsk-doorlock-load-XXXXXX")
server=
postgresql=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null && wait "$server" 2>/dev/null; fi
  if [ -n "$postgresql" ]; then bash scripts/test-postgresql.sh stop "$root/postgresql"; fi
  rm -rf "$root"
}
trap cleanup EXIT

# A free port below 32768 (the kernel hands out the ones above to outgoing connections).
free_port() {
  local candidate
  for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then echo "$candidate"; return; fi
  done
  echo "no free port found" >&2
  return 1
}

# The number of the "rate" line of fsync-rate's or pms-load's output.
rate_of() { awk '$1 == "rate" { print $2 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "== fsync rate of the disk holding the program folders ($root)"
"$bin/fsync-rate" --count 1000 --seconds 5 "$root" | tee "$root/fsync.out"
fsync_rate=$(rate_of "$root/fsync.out")

declare -A c1 c8 c32 stored per_request
for store in $stores; do
  folder="$root/$store"
  mkdir "$folder"
  port=$(free_port)
  cp "$bin/VorskPolice" "$folder/"
  cp "$driver" "$folder/"
  printf '[Encoder]\nMemoryOnly=1\n' > "$folder/DoorlockSim.ini"
  on=1
  [ "$store" = none ] && on=0
  printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=%s\r\nSaveDoorlockRecord=%s\r\n' \
    "$port" "$on" "$on" > "$folder/Option.ini"
  if [ "$store" = PostgreSQL ]; then
    if ! VORSK_PG_CALLER=$$ bash scripts/test-postgresql.sh start "$root/postgresql" --durable; then
      echo "== PostgreSQL: no test server could be started; its figures are left out"
      continue
    fi
    postgresql=yes
    pghost=$(cat "$root/postgresql/host")
    psql -qh "$pghost" -U vorsk -d postgres -c 'create database vorsk'
    printf '[RecordStore]\r\nKind=PostgreSQL\r\nHost=%s\r\nDatabase=vorsk\r\nUser=vorsk\r\n' \
      "$pghost" >> "$folder/Option.ini"
  fi
  [ "$store" = none ] || "$folder/VorskPolice" --create-record-store > /dev/null

  "$folder/VorskPolice" --headless --mode doorlock --driver "$folder/$(basename "$driver")" \
    > "$folder/server.out" 2>&1 &
  server=$!
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done

  for concurrency in 1 8 32; do
    echo "== $store: IssueCard, concurrency $concurrency ($(basename "$driver"), MemoryOnly)"
    # The server's fdatasync calls during the run: its commits on SQLite.
    counter=
    if [ "$store" = SQLite ] && command -v perf > /dev/null; then
      perf stat -x, -e syscalls:sys_enter_fdatasync -p "$server" -o "$folder/c$concurrency.syncs" &
      counter=$!
      sleep 0.5
    fi
    "$bin/pms-load" 127.0.0.1 "$port" --requests "$requests" --concurrency "$concurrency" \
      --payload tools/pms-load/issue-card.xml | tee "$folder/c$concurrency.out" ||
      echo "(pms-load counted failed exchanges)"
    if [ -n "$counter" ]; then
      kill -INT "$counter" && wait "$counter" || true
      syncs=$(awk -F, '/fdatasync/ { print $1 }' "$folder/c$concurrency.syncs")
      per_request[$store,$concurrency]=$(ratio "${syncs:-0}" "$requests")
    fi
  done
  c1[$store]=$(rate_of "$folder/c1.out")
  c8[$store]=$(rate_of "$folder/c8.out")
  c32[$store]=$(rate_of "$folder/c32.out")
  kill "$server" && wait "$server" || true
  server=

  if [ "$store" = none ]; then
    stored[$store]=-
  elif [ "$store" = PostgreSQL ]; then
    stored[$store]=$(psql -qtAh "$pghost" -U vorsk -d vorsk -c 'select count(*) from T_IssueCardRecord')
  else
    stored[$store]=$(sqlite3 "$folder/Client.mdb" 'select count(*) from T_IssueCardRecord')
    echo "== SQLite integrity: $(sqlite3 "$folder/Client.mdb" 'pragma integrity_check')"
  fi
done

echo
echo "== summary: fsync rate $fsync_rate/s ($root), $requests requests per run"
printf '%-11s %8s %8s %8s %15s %15s %8s %17s\n' store 'c1 /s' 'c8 /s' 'c32 /s' \
  'c1/fsync >=0.7' 'c32/fsync >=2' records 'commits/request'
for store in $stores; do
  [ -n "${c1[$store]:-}" ] || continue
  commits="${per_request[$store,1]:--} ${per_request[$store,8]:--} ${per_request[$store,32]:--}"
  printf '%-11s %8s %8s %8s %15s %15s %8s %17s\n' "$store" "${c1[$store]}" "${c8[$store]}" \
    "${c32[$store]}" "$(ratio "${c1[$store]}" "$fsync_rate")" \
    "$(ratio "${c32[$store]}" "$fsync_rate")" "${stored[$store]}" "$commits"
done
