#!/usr/bin/env bash
# Starts and stops tessaro-testserver in the background for a CTest fixture.
#   fixture.sh start STATE SERVER ARGS...   runs SERVER ARGS --port-file STATE.port, remembers it in STATE.pid
#   fixture.sh stop STATE                   ends the server started with STATE
set -euo pipefail
command=$1 state=$2
shift 2
case "$command" in
  start)
    rm -f "$state.port" "$state.pid"
    server=$1
    shift
    setsid "$server" "$@" --port-file "$state.port" >"$state.log" 2>&1 </dev/null &
    echo $! >"$state.pid"
    for _ in $(seq 100); do
      [ -s "$state.port" ] && exit 0
      kill -0 "$(cat "$state.pid")" 2>/dev/null || break
      sleep 0.1
    done
    echo "tessaro-testserver did not start:" >&2
    cat "$state.log" >&2
    exit 1
    ;;
  stop)
    [ -f "$state.pid" ] || exit 0
    pid=$(cat "$state.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    rm -f "$state.pid" "$state.port"
    ;;
  *)
    echo "usage: fixture.sh start|stop STATE ..." >&2
    exit 2
    ;;
esac
