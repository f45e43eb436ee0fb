#!/usr/bin/env bash
# A Firebird 3 server for the tests that run the catalogue on a server rather than on the embedded engine.
#   tests/firebird-server.sh start DIR   starts it (as the firebird user) unless one answers already
#   tests/firebird-server.sh restart DIR stops it and starts it again on the same databases
#   tests/firebird-server.sh stop DIR    stops the one started with DIR and removes DIR
# DIR holds the server's lock files and the databases the tests create (the fixtures put them in DIR/db).
# No systemd here: fbguard runs the server and restarts it if it dies. The server gets a lock folder of its
# own, because lock files that embedded engines running as root leave in /tmp/firebird belong to group root
# and make every login to the server fail with "Error occurred during login".
set -euo pipefail
action="${1:?start or stop}"
dir="${2:?folder for the locks and databases of the server}"
port=3050

listening() { (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; }

stop() {
  if [[ -f "$dir/fbguard.pid" ]]; then
    pid="$(cat "$dir/fbguard.pid")"
    # Only the guard this script started: it stops its server on SIGTERM.
    if [[ "$(ps -o comm= -p "$pid" 2>/dev/null)" == fbguard ]]; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -f "$dir/fbguard.pid"
  fi
}

case "$action" in
start|restart)
  if [[ $(id -u) -ne 0 ]]; then
    echo "The Firebird server for the tests is started as the firebird user: run as root (or skip: ctest -LE fbserver)." >&2
    exit 1
  fi
  stop # on start: a guard left by an interrupted run
  for _ in $(seq 1 50); do listening || break; sleep 0.1; done
  if listening; then
    echo "Port $port is taken by another process: cannot start the test server." >&2
    exit 1
  fi
  install -d -o firebird -g firebird -m 0770 /run/firebird3.0
  [[ "$action" == start ]] && rm -rf "$dir"
  install -d -o firebird -g firebird -m 0770 "$dir" "$dir/lock" "$dir/db"
  FIREBIRD_LOCK="$dir/lock" setpriv --reuid=firebird --regid=firebird --init-groups \
    /usr/sbin/fbguard -forever </dev/null >"$dir/fbguard.log" 2>&1 &
  echo $! >"$dir/fbguard.pid"
  for _ in $(seq 1 150); do
    if listening; then
      echo "Firebird server for the tests on port $port (guard $(cat "$dir/fbguard.pid"))"
      exit 0
    fi
    sleep 0.2
  done
  echo "The Firebird server did not start:" >&2
  cat "$dir/fbguard.log" /var/log/firebird/firebird3.0.log 2>/dev/null | tail -20 >&2 || true
  stop
  exit 1
  ;;
stop)
  stop
  rm -rf "$dir"
  ;;
*)
  echo "usage: $0 start|restart|stop DIR" >&2
  exit 2
  ;;
esac
