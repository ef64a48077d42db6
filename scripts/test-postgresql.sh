#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests and the load figures.
#
#   test-postgresql.sh start STATE_FOLDER [--durable]
#   test-postgresql.sh stop  STATE_FOLDER
#   test-postgresql.sh halt|resume STATE_FOLDER
#
# start: initdb into a fresh folder under /tmp (short, so the socket path fits), owned by an
# unprivileged user (the caller, or nobody when run as root), listening on no TCP address,
# only on a socket in that folder; superuser "vorsk", trust on the socket only. Writes into
# STATE_FOLDER: "host" (the socket folder, for libpq's host), "server" (the folder), "pid"
# (the watchdog). A watchdog stops the server and removes the folder when the process that
# called start (ctest, a benchmark script) is gone, so a killed run leaves no server behind.
# A server left by an earlier run in the same STATE_FOLDER is stopped first.
# --durable keeps fsync on (load figures); the tests run with fsync off. VORSK_PG_CALLER
# names another process for the watchdog to watch; VORSK_PG_MAX_CONNECTIONS sets the server's
# connection slots (300 unless set).
#
# stop: stops the server (fast shutdown), ends the watchdog and removes the folder.
# halt, resume: stops the server at once (as a crash would) and starts it again, keeping its
# folder and data (tests of a server that goes away in the middle of a load).
set -euo pipefail

self=$(readlink -f "$0")
action=${1:?start or stop}
state=${2:?state folder}
durable=${3:-}
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "test-postgresql: no PostgreSQL server programs in /usr/lib/postgresql/*/bin;" \
       "run scripts/install-deps.sh --tests" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd / && runuser -u nobody -- "$@")
  else
    (cd / && "$@")
  fi
}

stop_server() {
  local server=$1
  [ -d "$server/data" ] && as_owner "$bin/pg_ctl" -D "$server/data" -m fast -w -t 30 stop \
    >/dev/null 2>&1 || true
  rm -rf "$server"
}

stop_recorded() {
  if [ -f "$state/pid" ]; then
    kill "$(cat "$state/pid")" 2>/dev/null || true
    rm -f "$state/pid"
  fi
  if [ -f "$state/server" ]; then
    local server
    server=$(cat "$state/server")
    case "$server" in /tmp/vorsk-pg.*) stop_server "$server" ;; esac
    rm -f "$state/server" "$state/host"
  fi
}

case "$action" in
  start)
    mkdir -p "$state"
    stop_recorded
    server=$(mktemp -d /tmp/vorsk-pg.XXXXXX)
    chmod 0700 "$server"
    [ "$(id -u)" -eq 0 ] && chown nobody "$server"
    # fsync off: the tests survive a server crash (halt), not a machine crash, which is all
    # they need; a commit still reaches the operating system before it returns.
    fsync_option="-c fsync=off -c full_page_writes=off"
    [ "$durable" = "--durable" ] && fsync_option=""
    if ! as_owner "$bin/initdb" -D "$server/data" -U vorsk --auth=trust -E UTF8 --locale=C \
        --no-sync >"$server/initdb.log" 2>&1; then
      echo "test-postgresql: initdb failed:" >&2
      cat "$server/initdb.log" >&2
      rm -rf "$server"
      exit 1
    fi
    echo "-c listen_addresses='' -c unix_socket_directories='$server' -c max_connections=${VORSK_PG_MAX_CONNECTIONS:-300} $fsync_option" \
      >"$server/options"
    if ! as_owner "$bin/pg_ctl" -D "$server/data" -l "$server/server.log" -w -t 60 \
        -o "$(cat "$server/options")" start >/dev/null; then
      echo "test-postgresql: the server did not start:" >&2
      cat "$server/server.log" >&2
      rm -rf "$server"
      exit 1
    fi
    echo "$server" >"$state/server"
    echo "$server" >"$state/host"
    # The watchdog: stops the server once the caller of start is gone.
    caller=${VORSK_PG_CALLER:-$PPID}
    nohup setsid bash -c '
      while kill -0 '"$caller"' 2>/dev/null && [ -d "'"$server"'/data" ]; do sleep 2; done
      if [ -d "'"$server"'/data" ]; then
        "'"$self"'" stop "'"$state"'" >/dev/null 2>&1
      fi' >/dev/null 2>&1 </dev/null &
    echo $! >"$state/pid"
    echo "test-postgresql: running, socket in $server"
    ;;
  stop)
    watchdog=""
    [ -f "$state/pid" ] && watchdog=$(cat "$state/pid")
    rm -f "$state/pid"
    stop_recorded
    [ -n "$watchdog" ] && [ "$watchdog" != "$PPID" ] && kill "$watchdog" 2>/dev/null || true
    ;;
  halt)
    server=$(cat "$state/server")
    as_owner "$bin/pg_ctl" -D "$server/data" -m immediate -w -t 30 stop >/dev/null
    ;;
  resume)
    server=$(cat "$state/server")
    as_owner "$bin/pg_ctl" -D "$server/data" -l "$server/server.log" -w -t 60 \
      -o "$(cat "$server/options")" start >/dev/null
    ;;
  *)
    echo "usage: $0 start|stop|halt|resume STATE_FOLDER [--durable]" >&2
    exit 2
    ;;
esac
