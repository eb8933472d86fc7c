#!/usr/bin/env bash
# A throwaway PostgreSQL server for the farm's tests, benchmark and demo:
# a cluster in a temporary folder, listening on 127.0.0.1 only, on a free
# port, with password authentication for one role, run as an unprivileged
# user (the package's "postgres" account when this script runs as root).
#
#   scripts/pg-throwaway.sh start DIR    makes the cluster in DIR (empty or
#                                        missing) and starts it; prints
#                                        "postgresql://farm@127.0.0.1:PORT/farm"
#                                        and writes the password to DIR/password
#   scripts/pg-throwaway.sh restart DIR  stops it (fast) and starts it again
#   scripts/pg-throwaway.sh stop DIR     stops it and removes DIR
#
# The URL carries no password: clients read it from PGPASSWORD or a password
# file, as they should with a real server.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: scripts/pg-throwaway.sh start|restart|stop DIR" >&2
  exit 2
fi

bin=""
for v in 17 16 15 14 13; do
  if [ -x "/usr/lib/postgresql/$v/bin/pg_ctl" ]; then bin=/usr/lib/postgresql/$v/bin; break; fi
done
if [ -z "$bin" ]; then
  echo "pg-throwaway: PostgreSQL's server programs are missing (Debian package postgresql)" >&2
  exit 2
fi

# The server refuses to run as root: run its programs as "postgres" then.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

free_port() {
  python3 - <<'EOF' 2>/dev/null || echo $(( 20000 + RANDOM % 20000 ))
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
EOF
}

data="$dir/data"
case "$cmd" in
  start)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    data="$dir/data"
    if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
    chmod 700 "$dir"
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 20)
    umask 077
    printf '%s\n' "$password" > "$dir/password"
    if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir/password"; fi
    as_owner "$bin/initdb" -D "$data" -U farm --pwfile="$dir/password" \
      --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    port=$(free_port)
    {
      echo "listen_addresses = '127.0.0.1'"
      echo "port = $port"
      echo "unix_socket_directories = '$dir'"
      echo "max_connections = 100"
      echo "fsync = off"
      echo "synchronous_commit = off"
      echo "full_page_writes = off"
    } | as_owner tee -a "$data/postgresql.conf" >/dev/null
    echo "$port" > "$dir/port"
    as_owner "$bin/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 start >/dev/null ||
      { cat "$dir/server.log" >&2; exit 1; }
    PGPASSWORD="$password" "$bin/psql" -h 127.0.0.1 -p "$port" -U farm -d postgres -qAt \
      -c "CREATE DATABASE farm" >/dev/null
    echo "postgresql://farm@127.0.0.1:$port/farm"
    ;;
  restart)
    as_owner "$bin/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 -m fast restart >/dev/null
    ;;
  stop)
    if [ -d "$data" ]; then
      as_owner "$bin/pg_ctl" -D "$data" -w -t 60 -m fast stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    ;;
  *)
    echo "usage: scripts/pg-throwaway.sh start|restart|stop DIR" >&2
    exit 2
    ;;
esac
