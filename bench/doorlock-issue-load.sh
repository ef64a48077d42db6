#!/usr/bin/env bash
# The listener under bursts and the door lock record store under load, beside two
# yardsticks, in one run:
#  - the single-writer fsync rate of the disk that holds the program folders (fsync-rate:
#    4 KiB appends, each synced, bounded in count and time);
#  - bare-server, the plainest server of the same exchange (one accepting thread, a thread of
#    default attributes per connection, the same backlog of 15), for what a connection costs;
#  - for each store, VorskPolice --headless --mode doorlock in a fresh program folder with
#    UseNativeDoorlockDb=1 and SaveDoorlockRecord=1 (every IssueCard writes its room and its
#    issue record, each durable before the answer) and the driver writing no file of its own
#    (DoorlockSim.ini [Encoder] MemoryOnly=1), then "IssueCard" requests for different rooms;
#    the store "none" is the same server with both settings 0, the yardstick of what the
#    server costs without a store; "police" is the police mode with the simulated reader
#    (the sample card, read delay 0: without a reader the reader library takes 300 ms to
#    give up on each request, which would measure the library, not the server);
#  - each at concurrency 1, 8, 32 and 64, three runs each, the first of them right after the
#    server's start (a burst that meets a server that has served nothing yet), each run
#    giving the rate, p99, max latency and the rise of the kernel's TcpExtListenOverflows
#    (connections dropped because the backlog of 15 was full: their clients send the SYN
#    again after 1 s, which shows as a max latency of about a second);
#  - 500 held connections (each has sent a request without its NUL) on the door lock server
#    without a store and on bare-server: resident memory and address space per connection;
#  - a summary beside the goals.
# The overflow counter is the network namespace's: another program's listener overflowing
# at the same time would count too. Only 127.0.0.1.
#
# Usage: bench/doorlock-issue-load.sh [BIN_FOLDER [DRIVER]]
#   BIN_FOLDER  the built programs (default build-bench/bin, as `make bench` builds them)
#   DRIVER      the door lock driver (default BIN_FOLDER/libDoorlockSim.so)
# REQUESTS (default 5000) sets the number of requests of each pms-load run (one resent SYN
# dominates a short run). STORES (default "none SQLite PostgreSQL") the stores measured.
# PostgreSQL runs on a throwaway server of its own (scripts/test-postgresql.sh, fsync on, its
# socket only; its data folder under /tmp), stopped at the end; when none can be started its
# figures are left out with a note. RUNS (3) the runs per concurrency, HELD (500) the held
# connections.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build-bench/bin}")
driver=$(realpath "${2:-$bin/libDoorlockSim.so}")
requests=${REQUESTS:-5000}
stores=${STORES:-none SQLite PostgreSQL}
runs=${RUNS:-3}
held=${HELD:-500}
concurrencies="1 8 32 64"
for program in VorskPolice bare-server pms-load fsync-rate; do
  [ -x "$bin/$program" ] || { echo "doorlock-issue-load: $bin/$program is missing" >&2; exit 2; }
done
ulimit -n 8192 2>/dev/null || true

root=$(mktemp -d "${TMPDIR:-/tmp}/vorsk-doorlock-load-XXXXXX")
server=
postgresql=
stop_server() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true; fi
  server=
}
cleanup() {
  stop_server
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
wait_for_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "doorlock-issue-load: nothing listens on port $1" >&2
  exit 1
}

listen_overflows() {
  awk '$1 == "TcpExt:" { if (!names) { for (i = 2; i <= NF; i++) name[i] = $i; names = 1 }
       else for (i = 2; i <= NF; i++) if (name[i] == "ListenOverflows") print $i }' /proc/net/netstat
}
rate_of() { awk '$1 == "rate" { print $2 }' "$1"; }
latency_of() {  # file, p99|max
  awk -v which="$2" '$1 == "latency" { for (i = 3; i < NF; i++) if ($i == which) print $(i + 1) }' "$1"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "") printf "%.2f", a / b; else print "-" }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -1; }
status_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

echo "== fsync rate of the disk holding the program folders ($root)"
"$bin/fsync-rate" --count 1000 --seconds 5 "$root" | tee "$root/fsync.out"
fsync_rate=$(rate_of "$root/fsync.out")

# Sets up the program folder of a server kind (bare, police, none, SQLite, PostgreSQL).
prepare() {
  local kind=$1 folder=$root/$1 on=1
  mkdir -p "$folder"
  port=$(free_port)
  echo "$port" > "$folder/port"
  [ "$kind" = bare ] && return 0
  cp "$bin/VorskPolice" "$folder/"
  if [ "$kind" = police ]; then
    cp "$bin/libVorsk.so" "$folder/"
    cp platform/vorsk/VorskSim.sample.ini "$folder/VorskSim.ini"
    printf '[SysOption]\r\nPolicePortNo=%s\r\n' "$port" > "$folder/Option.ini"
    return 0
  fi
  cp "$driver" "$folder/"
  printf '[Encoder]\nMemoryOnly=1\n' > "$folder/DoorlockSim.ini"
  [ "$kind" = none ] && on=0
  printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=%s\r\nSaveDoorlockRecord=%s\r\n' \
    "$port" "$on" "$on" > "$folder/Option.ini"
  if [ "$kind" = PostgreSQL ]; then
    if ! VORSK_PG_CALLER=$$ bash scripts/test-postgresql.sh start "$root/postgresql" --durable; then
      echo "== PostgreSQL: no test server could be started; its figures are left out"
      return 1
    fi
    postgresql=yes
    pghost=$(cat "$root/postgresql/host")
    psql -qh "$pghost" -U vorsk -d postgres -c 'create database vorsk'
    printf '[RecordStore]\r\nKind=PostgreSQL\r\nHost=%s\r\nDatabase=vorsk\r\nUser=vorsk\r\n' \
      "$pghost" >> "$folder/Option.ini"
  fi
  [ "$kind" = none ] || "$folder/VorskPolice" --create-record-store > /dev/null
}

start_server() {
  local kind=$1 folder=$root/$1
  port=$(cat "$folder/port")
  case $kind in
    bare) "$bin/bare-server" "$port" > "$folder/server.out" 2>&1 & ;;
    police) (cd "$folder" && exec ./VorskPolice --headless > "$folder/server.out" 2>&1) & ;;
    *) "$folder/VorskPolice" --headless --mode doorlock --driver "$folder/$(basename "$driver")" \
         > "$folder/server.out" 2>&1 & ;;
  esac
  server=$!
  wait_for_port "$port"
}

payload_of() {
  case $1 in bare | police) echo "" ;; *) echo "--payload tools/pms-load/issue-card.xml" ;; esac
}

# One line per run: kind concurrency run rate p99 max overflows.
: > "$root/runs.txt"
kinds="bare police $stores"
for kind in $kinds; do
  prepare "$kind" || continue
  for concurrency in $concurrencies; do
    for run in $(seq "$runs"); do
      # The first run of each concurrency meets a server that has just started.
      if [ "$run" = 1 ]; then stop_server; start_server "$kind"; fi
      out=$root/$kind/c$concurrency-$run.out
      before=$(listen_overflows)
      # shellcheck disable=SC2046
      "$bin/pms-load" 127.0.0.1 "$port" --requests "$requests" --concurrency "$concurrency" \
        $(payload_of "$kind") > "$out" || echo "(pms-load counted failed exchanges: $(grep failed "$out"))"
      after=$(listen_overflows)
      echo "$kind $concurrency $run $(rate_of "$out") $(latency_of "$out" p99) $(latency_of "$out" max) $((after - before))" |
        tee -a "$root/runs.txt"
    done
  done
  stop_server
  case $kind in
    SQLite) echo "== SQLite: $(sqlite3 "$root/$kind/Client.mdb" 'select count(*) from T_IssueCardRecord') issue records, integrity $(sqlite3 "$root/$kind/Client.mdb" 'pragma integrity_check')" ;;
    PostgreSQL) echo "== PostgreSQL: $(psql -qtAh "$pghost" -U vorsk -d vorsk -c 'select count(*) from T_IssueCardRecord') issue records" ;;
  esac
done

# Held connections: what a connection waiting for its request costs the server.
held_cost() {  # kind -> "resident bytes, address-space bytes" per held connection
  local kind=$1 rss vm out=$root/hold-$1.out
  start_server "$kind"
  sleep 0.5
  rss=$(status_kb "$server" VmRSS)
  vm=$(status_kb "$server" VmSize)
  "$bin/pms-load" 127.0.0.1 "$port" --requests "$held" --hold 5 > "$out" 2>&1 &
  local loader=$!
  for _ in $(seq 300); do grep -q holding "$out" && break; sleep 0.1; done
  sleep 1
  echo "$(( ($(status_kb "$server" VmRSS) - rss) * 1024 / held )) $(( ($(status_kb "$server" VmSize) - vm) * 1024 / held ))"
  wait "$loader" || echo "doorlock-issue-load: pms-load --hold failed: $(cat "$out")" >&2
  stop_server
}
echo "== $held held connections: resident and address-space bytes per connection"
[ -d "$root/none" ] || prepare none
memory_none=$(held_cost none)
memory_bare=$(held_cost bare)
echo "none $memory_none; bare-server $memory_bare"

field() { awk -v k="$1" -v c="$2" -v f="$3" '$1 == k && $2 == c { print $f }' "$root/runs.txt"; }
rate() { field "$1" "$2" 4 | median; }

echo
echo "== summary: fsync rate $fsync_rate/s ($root), $requests requests per run, $runs runs each (the first right after the start)"
printf '%-11s %4s  %-26s %-26s %-26s %-14s %s\n' kind conc 'rate/s' 'p99 ms' 'max ms' overflows 'rate/bare'
for kind in $kinds; do
  [ -n "$(field "$kind" 1 4)" ] || continue
  for concurrency in $concurrencies; do
    printf '%-11s %4s  %-26s %-26s %-26s %-14s %s\n' "$kind" "$concurrency" \
      "$(field "$kind" "$concurrency" 4 | xargs)" "$(field "$kind" "$concurrency" 5 | xargs)" \
      "$(field "$kind" "$concurrency" 6 | xargs)" "$(field "$kind" "$concurrency" 7 | xargs)" \
      "$(ratio "$(rate "$kind" "$concurrency")" "$(rate bare "$concurrency")")"
  done
done

echo
echo "== goals (medians of the runs; overflows and max of every run)"
goal() { printf '%-58s %-34s %s\n' "$1" "$2" "$3"; }
goal measure measured goal
for concurrency in 32 64; do
  goal "door lock, no store, c$concurrency: overflows" "$(field none "$concurrency" 7 | xargs)" "0 in every run"
  goal "door lock, no store, c$concurrency: rate / bare-server" \
    "$(ratio "$(rate none "$concurrency")" "$(rate bare "$concurrency")")" ">= 3"
  goal "door lock, no store, c$concurrency: max ms" "$(field none "$concurrency" 6 | maximum)" "< 50"
done
goal "police, simulated reader, c32: overflows" "$(field police 32 7 | xargs)" "0 in every run"
goal "police, simulated reader, c32: rate / bare-server" "$(ratio "$(rate police 32)" "$(rate bare 32)")" ">= 1.5"
if [ -n "$(field SQLite 1 4)" ]; then
  goal "SQLite, c1: ms beyond no store and one fsync" \
    "$(awk -v s="$(rate SQLite 1)" -v n="$(rate none 1)" -v f="$fsync_rate" 'BEGIN { printf "%.3f", 1000 * (1 / s - 1 / n - 1 / f) }')" "<= 0.1"
  goal "SQLite, c32: rate / fsync rate" "$(ratio "$(rate SQLite 32)" "$fsync_rate")" ">= 3"
  goal "SQLite, c32: overflows" "$(field SQLite 32 7 | xargs)" "0 in every run"
fi
read -r rss_none vm_none <<< "$memory_none"
goal "door lock, no store, $held held: resident KB per connection" "$(awk -v b="$rss_none" 'BEGIN { printf "%.1f", b / 1024 }')" "<= 10"
goal "door lock, no store, $held held: address space KiB per connection" "$(awk -v b="$vm_none" 'BEGIN { printf "%.0f", b / 1024 }')" "<= 1024"
