#!/usr/bin/env bash
# Measures, in one run, what issue 12 sets goals for, and prints the ratios:
#   - the police exchange of a release VorskPolice --headless, with the sample card on the
#     simulated reader (read delay 0) and without a reader, against trivial-server (the
#     same listener and framing with a handler that answers at once), with pms-load at
#     concurrency 1, 4 and 32, the three servers taking turns round after round;
#   - the memory of 1000 held connections (each has sent a request without its NUL),
#     as the server's resident memory before and while they are held, per connection;
#   - the request document reader beside pugixml on the same requests.
# Every server runs in a temporary folder, listens on a free port below 32768 and is
# talked to on 127.0.0.1 only. Figures are printed, never judged: nothing here fails
# because of a figure.
#
#   bash bench/run-bench.sh [BUILD_FOLDER]     (default build-bench, as `make bench` builds)
# Environment: BENCH_ROUNDS (5), BENCH_REQUESTS per run (2000), BENCH_HELD (1000).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$source_dir/build-bench}" && pwd)/bin
rounds=${BENCH_ROUNDS:-5}
requests=${BENCH_REQUESTS:-2000}
held=${BENCH_HELD:-1000}
for program in VorskPolice libVorsk.so trivial-server pms-load bench_request_document; do
  [ -e "$bin/$program" ] || { echo "run-bench: $bin/$program is missing (make bench builds it)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/vorsk-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n 8192 2>/dev/null || true

# A port below 32768 that nobody listens on now.
used_ports=""
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 12000))
    case " $used_ports " in *" $port "*) continue ;; esac
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      used_ports="$used_ports $port"
      echo "$port"
      return
    fi
  done
}

wait_for_port() {
  local port=$1
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "run-bench: nothing listens on port $port" >&2
  exit 1
}

declare -A port pid
start_police() {  # name, with-card
  local name=$1 folder=$work/$1
  mkdir -p "$folder"
  cp "$bin/VorskPolice" "$bin/libVorsk.so" "$folder/"
  port[$name]=$(free_port)
  printf '[SysOption]\r\nPolicePortNo=%s\r\n' "${port[$name]}" >"$folder/Option.ini"
  if [ "$2" = card ]; then cp "$source_dir/platform/vorsk/VorskSim.sample.ini" "$folder/VorskSim.ini"; fi
  (cd "$folder" && exec ./VorskPolice --headless >"$folder/out.txt" 2>&1) &
  pid[$name]=$!
  pids+=("$!")
  wait_for_port "${port[$name]}"
}
start_trivial() {
  port[bare]=$(free_port)
  "$bin/trivial-server" "${port[bare]}" >"$work/trivial.txt" 2>&1 &
  pid[bare]=$!
  pids+=("$!")
  wait_for_port "${port[bare]}"
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0 || a == "nan" || b == "nan") print "nan"; else printf "%.2f", a / b }'; }

start_trivial
start_police card card
start_police noreader none
echo "servers: trivial-server ${port[bare]}, police with card ${port[card]}, police without reader ${port[noreader]}"

# --- Memory of held connections (first, on servers that have not served yet) ---
held_cost() {  # name -> bytes per held connection
  local name=$1 before after out=$work/hold-$1.txt
  before=$(rss_kb "${pid[$name]}")
  "$bin/pms-load" 127.0.0.1 "${port[$name]}" --requests "$held" --hold 4 >"$out" 2>&1 &
  local loader=$!
  for _ in $(seq 300); do grep -q holding "$out" && break; sleep 0.1; done
  sleep 1
  after=$(rss_kb "${pid[$name]}")
  wait "$loader" || { echo "run-bench: pms-load --hold failed: $(cat "$out")" >&2; exit 1; }
  sleep 1
  echo $(( (after - before) * 1024 / held ))
}
: >"$work/memory.txt"
for round in 1 2 3; do
  for name in bare noreader; do echo "$name $(held_cost "$name")" >>"$work/memory.txt"; done
done

# --- Exchanges ---
: >"$work/load.txt"
for round in $(seq "$rounds"); do
  for concurrency in 1 4 32; do
    for name in bare card noreader; do
      out=$("$bin/pms-load" 127.0.0.1 "${port[$name]}" --requests "$requests" --concurrency "$concurrency" --timeout 30) ||
        { echo "run-bench: pms-load against $name failed:"; echo "$out"; exit 1; } >&2
      rate=$(awk '/^rate/ { print $2 }' <<<"$out")
      p50=$(awk '/^latency/ { print $4 }' <<<"$out")
      echo "$name $concurrency $rate $p50" >>"$work/load.txt"
    done
  done
done
rate_of() { awk -v n="$1" -v c="$2" '$1 == n && $2 == c { print $3 }' "$work/load.txt" | median; }
p50_of() { awk -v n="$1" -v c="$2" '$1 == n && $2 == c { print $4 }' "$work/load.txt" | median; }
memory_of() { awk -v n="$1" '$1 == n { print $2 }' "$work/memory.txt" | median; }

# --- Request documents ---
"$bin/bench_request_document" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 --benchmark_filter='_(Read|Handled)_' \
  --benchmark_out="$work/documents.csv" --benchmark_out_format=csv >"$work/documents.txt" 2>&1
document_ns() {  # benchmark name -> median CPU time in ns (steadier than wall time on a busy machine)
  awk -F, -v n="\"BM_$1_median\"" '$1 == n { t = $4; u = $5; gsub(/"/, "", u);
    print (u == "us" ? t * 1000 : u == "ms" ? t * 1000000 : t) }' "$work/documents.csv"
}

echo
echo "== Police exchange against trivial-server (medians of $rounds runs of $requests exchanges)"
printf '%-34s %12s %12s %8s  %s\n' "" "police" "trivial" "ratio" "goal"
for concurrency in 1 4; do
  printf '%-34s %12s %12s %8s  %s\n' "with card, rate at $concurrency" "$(rate_of card "$concurrency")" \
    "$(rate_of bare "$concurrency")" "$(ratio "$(rate_of card "$concurrency")" "$(rate_of bare "$concurrency")")" ">= 0.30"
done
printf '%-34s %12s %12s %8s  %s\n' "without reader, rate at 1" "$(rate_of noreader 1)" "$(rate_of bare 1)" \
  "$(ratio "$(rate_of noreader 1)" "$(rate_of bare 1)")" ">= 0.60"
printf '%-34s %12s %12s %8s  %s\n' "without reader, p50 ms at 32" "$(p50_of noreader 32)" "$(p50_of bare 32)" \
  "$(ratio "$(p50_of noreader 32)" "$(p50_of bare 32)")" "<= 1.50"
printf '%-34s %12s %12s %8s\n' "with card, p50 ms at 32" "$(p50_of card 32)" "$(p50_of bare 32)" \
  "$(ratio "$(p50_of card 32)" "$(p50_of bare 32)")"
echo
echo "== $held held connections (median of 3), bytes of resident memory per connection"
printf '%-34s %12s %12s %8s  %s\n' "per held connection" "$(memory_of noreader)" "$(memory_of bare)" \
  "$(ratio "$(memory_of noreader)" "$(memory_of bare)")" "<= 1.50"
echo
echo "== Request documents against pugixml (median CPU ns of 9 interleaved repetitions; ratio = ours / pugixml)"
printf '%-34s %12s %12s %8s  %s\n' "" "ours" "pugixml" "ratio" "goal"
for text in Doorlock Member Deep16K Crowded16K; do
  case $text in Deep16K | Crowded16K) goal="<= 1.50" ;; *) goal="<= 1.00" ;; esac
  for road in Read Handled; do
    ours=$(document_ns "${text}_${road}_Ours")
    pugi=$(document_ns "${text}_${road}_Pugixml")
    printf '%-34s %12.0f %12.0f %8s  %s\n' "$text $road" "$ours" "$pugi" "$(ratio "$ours" "$pugi")" "$goal"
  done
done
