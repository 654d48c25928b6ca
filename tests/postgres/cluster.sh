#!/usr/bin/env bash
# A throwaway PostgreSQL cluster on this machine, for the tests and for a
# developer who wants to try the shared library.
#
#   cluster.sh start [ENV_FILE] [--durable]   initdb in a new temporary folder,
#                                             start it, write ENV_FILE
#   cluster.sh stop [ENV_FILE]                stop it and remove its folder
#   cluster.sh restart [ENV_FILE]             stop it (fast) and start it again
#   cluster.sh halt [ENV_FILE]                stop it, keeping its folder
#   cluster.sh resume [ENV_FILE]              start a halted cluster again
#
# ENV_FILE defaults to postgres-cluster.env in the current folder. For trying
# the server on it:
#   tests/postgres/cluster.sh start && . ./postgres-cluster.env
#   psql "$ORVANE_PG_URI" -c "CREATE ROLE me LOGIN PASSWORD 'pw'" \
#     -c "GRANT CREATE ON DATABASE postgres TO me"
#   export ORVANE_LIBRARY="postgresql://me:pw@127.0.0.1:$ORVANE_PG_PORT/postgres"
#   ...
#   tests/postgres/cluster.sh stop
#
# The cluster listens on 127.0.0.1 at a free port and on a unix socket in its
# own folder. Its superuser "postgres" connects over the socket without a
# password; every other role logs in with a password (scram-sha-256) over
# TCP and over the socket. Without --durable it runs with fsync off: it is
# thrown away, and commits cost no disk flush.
#
# ENV_FILE holds shell assignments for the tests:
#   ORVANE_PG_ROOT    the cluster's folder (data/, socket/, server.log)
#   ORVANE_PG_PORT    its port
#   ORVANE_PG_SOCKET  its socket folder
#   ORVANE_PG_URI     a URI for the superuser over the socket
#   ORVANE_PG_RUN_AS  the user the server runs as when started by root
#
# PostgreSQL refuses to run as root, so when this script runs as root the
# server runs as the user "postgres" (made by Debian's postgresql package).
# PG_BINDIR overrides where initdb, pg_ctl and psql are looked for.
set -euo pipefail

die() { echo "cluster.sh: $*" >&2; exit 1; }

find_bindir() {
  if [[ -n ${PG_BINDIR:-} ]]; then echo "$PG_BINDIR"; return; fi
  if command -v pg_config >/dev/null && [[ -x "$(pg_config --bindir)/initdb" ]]; then
    pg_config --bindir
    return
  fi
  local dir
  for dir in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    if [[ -x $dir/initdb ]]; then echo "$dir"; return; fi
  done
  if command -v initdb >/dev/null; then dirname "$(command -v initdb)"; return; fi
  die "initdb not found: install PostgreSQL (Debian: apt-get install postgresql) or set PG_BINDIR"
}

BIN=$(find_bindir)
RUN_AS=""
if [[ $(id -u) -eq 0 ]]; then
  RUN_AS=postgres
  id "$RUN_AS" >/dev/null 2>&1 || die "running as root, but there is no user $RUN_AS to run the server"
fi

# Runs a command as the server's user.
as_server() {
  if [[ -n $RUN_AS ]]; then
    runuser -u "$RUN_AS" -- "$@"
  else
    "$@"
  fi
}

pg_ctl_start() {
  local root=$1
  as_server "$BIN/pg_ctl" -D "$root/data" -l "$root/server.log" -w -t 60 -s start >/dev/null
}

# Starts the cluster in $1 at a free port, trying a few random ones.
start_at_free_port() {
  local root=$1 port tries
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 40000))
    sed -i "/^port = /d" "$root/data/postgresql.auto.conf" 2>/dev/null || true
    echo "port = $port" >>"$root/data/postgresql.auto.conf"
    if pg_ctl_start "$root"; then
      echo "$port"
      return
    fi
  done
  tail -n 20 "$root/server.log" >&2 || true
  die "the server did not start (see $root/server.log)"
}

write_env() {
  local env_file=$1 root=$2 port=$3
  local tmp="$env_file.tmp.$$"
  {
    echo "ORVANE_PG_ROOT='$root'"
    echo "ORVANE_PG_PORT='$port'"
    echo "ORVANE_PG_SOCKET='$root/socket'"
    echo "ORVANE_PG_URI='postgresql://postgres@/postgres?host=$root/socket&port=$port'"
    echo "ORVANE_PG_RUN_AS='$RUN_AS'"
  } >"$tmp"
  mv "$tmp" "$env_file"
}

read_env() {
  [[ -f $1 ]] || die "no cluster described in $1"
  # shellcheck disable=SC1090
  source "$1"
  [[ -n ${ORVANE_PG_ROOT:-} && -d $ORVANE_PG_ROOT/data ]] || die "no cluster folder named in $1"
}

stop_cluster() {
  local root=$1 mode=${2:-fast}
  if [[ -f $root/data/postmaster.pid ]]; then
    as_server "$BIN/pg_ctl" -D "$root/data" -m "$mode" -w -t 60 -s stop >/dev/null 2>&1 || true
  fi
}

start() {
  local env_file=$1 durable=${2:-}
  if [[ -f $env_file ]]; then
    # A cluster left running by an interrupted run goes first.
    ( read_env "$env_file" && stop_cluster "$ORVANE_PG_ROOT" immediate && rm -rf "$ORVANE_PG_ROOT" ) || true
    rm -f "$env_file"
  fi
  # The server's user must reach the folder: a TMPDIR it cannot enter (under
  # /root, say) gives way to /tmp.
  local base=${TMPDIR:-/tmp} root
  if [[ -n $RUN_AS ]] && ! runuser -u "$RUN_AS" -- test -x "$base"; then base=/tmp; fi
  root=$(mktemp -d "$base/orvane-pg-XXXXXX")
  mkdir "$root/socket"
  if [[ -n $RUN_AS ]]; then chown -R "$RUN_AS" "$root"; fi
  chmod 0700 "$root"
  if ! as_server "$BIN/initdb" -D "$root/data" -U postgres -A scram-sha-256 --auth-local=trust \
      -E UTF8 --locale=C.UTF-8 --no-sync >"$root/initdb.log" 2>&1; then
    cat "$root/initdb.log" >&2
    die "initdb failed"
  fi
  # Only the superuser, over the socket, needs no password.
  cat >"$root/data/pg_hba.conf" <<HBA
local   all   postgres                 trust
local   all   all                      scram-sha-256
host    all   all        127.0.0.1/32  scram-sha-256
HBA
  {
    echo "listen_addresses = '127.0.0.1'"
    echo "unix_socket_directories = '$root/socket'"
    echo "max_connections = 200"
    echo "shared_buffers = 128MB"
    echo "logging_collector = off"
    if [[ $durable != --durable ]]; then
      echo "fsync = off"
      echo "full_page_writes = off"
    fi
  } >>"$root/data/postgresql.conf"
  local port
  port=$(start_at_free_port "$root")
  write_env "$env_file" "$root" "$port"
  echo "PostgreSQL $("$BIN/postgres" --version | awk '{print $3}') on port $port, socket in $root/socket"
  echo "Connect: psql 'postgresql://postgres@/postgres?host=$root/socket&port=$port'"
}

verb=${1:-}
durable=""
env_file=postgres-cluster.env
for argument in "${@:2}"; do
  if [[ $argument == --durable ]]; then durable=--durable; else env_file=$argument; fi
done
case $verb in
  start)
    start "$env_file" "$durable"
    ;;
  stop)
    [[ -f $env_file ]] || exit 0
    read_env "$env_file"
    stop_cluster "$ORVANE_PG_ROOT" fast
    rm -rf "$ORVANE_PG_ROOT"
    rm -f "$env_file"
    ;;
  halt)
    read_env "$env_file"
    stop_cluster "$ORVANE_PG_ROOT" fast
    ;;
  resume)
    read_env "$env_file"
    pg_ctl_start "$ORVANE_PG_ROOT" || die "the server did not start (see $ORVANE_PG_ROOT/server.log)"
    ;;
  restart)
    read_env "$env_file"
    stop_cluster "$ORVANE_PG_ROOT" fast
    pg_ctl_start "$ORVANE_PG_ROOT" || die "the server did not start (see $ORVANE_PG_ROOT/server.log)"
    ;;
  *)
    die "usage: cluster.sh start|stop|restart|halt|resume [ENV_FILE] [--durable]"
    ;;
esac
