#!/usr/bin/env bash
# The door lock record store through its failures, under load (bench/shared_store_load.py):
#  - two desks on one PostgreSQL server stopped at once and started again OUTAGE (10) seconds
#    later: answers per second before, during and after, the slowest request;
#  - two desks through a proxy that holds every byte for HANG (25) seconds: the slowest request;
#  - one desk delivering SPOOLED (5,000) spooled entries into an SQLite store of RECORDS
#    (400,000) records: the time from start to listening, the delivery's time, the slowest
#    live request meanwhile;
#  - one desk on an SQLite Client.mdb that another program holds an exclusive lock on for LOCK
#    (30) seconds: the slowest new card and the slowest copy begun meanwhile.
# Each scenario RUNS (3) times. Only 127.0.0.1; PostgreSQL on a throwaway server of its own
# (scripts/test-postgresql.sh, fsync on), stopped at the end.
#
# Usage: bench/shared-store-load.sh [BIN_FOLDER [SCENARIO...]]
#   BIN_FOLDER  the built programs (default build/bin, the release build)
#   SCENARIO    outage, hang, delivery, locked (default all four)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
shift || true
for run in $(seq "${RUNS:-3}"); do
  echo "== run $run"
  python3 bench/shared_store_load.py "$bin" "$@"
done
