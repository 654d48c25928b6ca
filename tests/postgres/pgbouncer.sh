#!/usr/bin/env bash
# PgBouncer in transaction pooling mode in front of a PostgreSQL server, for
# the tests of the library through a pooler.
#
#   pgbouncer.sh start FOLDER SERVER_HOST SERVER_PORT   start it, print its port
#   pgbouncer.sh stop FOLDER                            stop it
#
# FOLDER holds users.txt, the auth_file: the roles that may log in, each with
# its SCRAM secret as the server keeps it. The script writes the
# configuration, the log and the pid file there. PgBouncer listens on
# 127.0.0.1 at a free port, clients log in with scram-sha-256 (PgBouncer logs
# in to the server with the keys the client proved), and every database name
# goes to the database of that name on the server. Each transaction may run
# on another server connection (pool_mode = transaction), shared by all the
# clients: nothing a client leaves on a connection outside a transaction is
# there for it next time, and another client may find it.
#
# PgBouncer refuses to run as root, so when this script runs as root it runs
# as the user "postgres", as cluster.sh's server does.
set -euo pipefail

die() { echo "pgbouncer.sh: $*" >&2; exit 1; }

find_pgbouncer() {
  local candidate
  for candidate in "$(command -v pgbouncer || true)" /usr/sbin/pgbouncer /usr/local/sbin/pgbouncer; do
    if [[ -n $candidate && -x $candidate ]]; then echo "$candidate"; return; fi
  done
  die "pgbouncer not found: install it (Debian: apt-get install pgbouncer)"
}

RUN_AS=""
if [[ $(id -u) -eq 0 ]]; then
  RUN_AS=postgres
  id "$RUN_AS" >/dev/null 2>&1 || die "running as root, but there is no user $RUN_AS to run PgBouncer"
fi

as_runner() {
  if [[ -n $RUN_AS ]]; then
    runuser -u "$RUN_AS" -- "$@"
  else
    "$@"
  fi
}

running() { [[ -f $1/pgbouncer.pid ]] && kill -0 "$(cat "$1/pgbouncer.pid")" 2>/dev/null; }

# Starts PgBouncer of FOLDER on `port`; false when it did not come up.
start_at() {
  local folder=$1 host=$2 server_port=$3 port=$4 waited
  cat >"$folder/pgbouncer.ini" <<INI
[databases]
* = host=$host port=$server_port

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $port
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $folder/users.txt
pool_mode = transaction
default_pool_size = 2
max_client_conn = 100
logfile = $folder/pgbouncer.log
pidfile = $folder/pgbouncer.pid
INI
  : >"$folder/pgbouncer.log"
  if [[ -n $RUN_AS ]]; then chown -R "$RUN_AS" "$folder"; fi
  as_runner "$PGBOUNCER" -d "$folder/pgbouncer.ini" >>"$folder/pgbouncer.log" 2>&1 || return 1
  for waited in $(seq 1 600); do
    if grep -q "process up" "$folder/pgbouncer.log" && running "$folder"; then return 0; fi
    if grep -q "FATAL" "$folder/pgbouncer.log"; then break; fi
    sleep 0.1
  done
  stop "$folder"
  return 1
}

stop() {
  local folder=$1 waited
  running "$folder" || return 0
  kill -TERM "$(cat "$folder/pgbouncer.pid")" 2>/dev/null || true
  for waited in $(seq 1 300); do
    running "$folder" || return 0
    sleep 0.1
  done
  kill -KILL "$(cat "$folder/pgbouncer.pid")" 2>/dev/null || true
}

case ${1:-} in
  start)
    [[ $# -eq 4 ]] || die "usage: pgbouncer.sh start FOLDER SERVER_HOST SERVER_PORT"
    [[ -f $2/users.txt ]] || die "no users.txt in $2"
    PGBOUNCER=$(find_pgbouncer)
    for tries in 1 2 3 4 5 6 7 8 9 10; do
      port=$((20000 + RANDOM % 40000))
      if start_at "$2" "$3" "$4" "$port"; then
        echo "$port"
        exit 0
      fi
    done
    tail -n 20 "$2/pgbouncer.log" >&2 || true
    die "PgBouncer did not start (see $2/pgbouncer.log)"
    ;;
  stop)
    [[ $# -eq 2 ]] || die "usage: pgbouncer.sh stop FOLDER"
    stop "$2"
    ;;
  *)
    die "usage: pgbouncer.sh start FOLDER SERVER_HOST SERVER_PORT | stop FOLDER"
    ;;
esac
