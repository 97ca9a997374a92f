#!/usr/bin/env bash
# A private PostgreSQL server for the tests and benchmarks: a fresh cluster in a temporary folder
# on a free port, owned by a user who is not root (the server refuses to run as root), stopped
# again whatever the command did.
#
#   scripts/pgtest.sh run [--durable] -- COMMAND...
#
# runs COMMAND with NV_TEST_PG_URI set to a URI of the server's maintenance database (trust
# authentication over 127.0.0.1; the role nv_pw, password "nv-secret-pw", authenticates with
# SCRAM) and returns its exit status. A second, spare server is there for the test that stops a
# server in the middle of a run: NV_TEST_PG_SPARE_URI, and NV_TEST_PG_SPARE_CTL, the command
# that stops it ("$NV_TEST_PG_SPARE_CTL stop") and starts it again ("... start"). --durable keeps fsync on, as a production server has it
# (the benchmarks); the tests run without it. When the server cannot be started, COMMAND runs
# without NV_TEST_PG_URI, unless CI=true: then the run fails.
set -uo pipefail

[ "${1:-}" = run ] || { echo "usage: $0 run [--durable] -- COMMAND..." >&2; exit 2; }
shift
durable=off
if [ "${1:-}" = --durable ]; then durable=on; shift; fi
[ "${1:-}" = -- ] && shift
# Inside a run that has its server already (make test runs both suites under one): that one.
if [ -n "${NV_TEST_PG_URI:-}" ]; then exec "$@"; fi

bindir=""
for d in /usr/lib/postgresql/*/bin; do [ -x "$d/pg_ctl" ] && bindir=$d; done

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

dir=""
stop() {
  local d
  for d in "$dir/data" "$dir/spare"; do
    if [ -n "$dir" ] && [ -f "$d/postmaster.pid" ]; then
      as_owner "$bindir/pg_ctl" -D "$d" -m immediate -w stop >/dev/null 2>&1 || true
    fi
  done
  [ -n "$dir" ] && rm -rf "$dir"
}

# A cluster in $dir/$1 on a free port, its settings in its own configuration so that pg_ctl
# start needs nothing else; prints the port.
cluster() {
  local data="$dir/$1" port tries
  as_owner "$bindir/initdb" -D "$data" -E UTF8 --locale=C -U postgres --auth=trust \
    >"$dir/$1-initdb.log" 2>&1 || { cat "$dir/$1-initdb.log" >&2; return 1; }
  # SCRAM for the password role over TCP, trust for everybody else.
  printf '%s\n' \
    'local all all trust' \
    'host all nv_pw 127.0.0.1/32 scram-sha-256' \
    'host all all 127.0.0.1/32 trust' >"$data/pg_hba.conf"
  for tries in 1 2 3; do
    port=$(free_port)
    printf '%s\n' "port = $port" "unix_socket_directories = '$dir'" \
      "listen_addresses = '127.0.0.1'" "fsync = $durable" "synchronous_commit = $durable" \
      "full_page_writes = $durable" "max_connections = 200" "shared_buffers = 256MB" \
      >"$data/postgresql.auto.conf"
    [ "$(id -u)" -eq 0 ] && chown postgres "$data/postgresql.auto.conf"
    if as_owner "$bindir/pg_ctl" -D "$data" -l "$dir/$1.log" -w -t 60 start >/dev/null 2>&1; then
      "$bindir/psql" -X -q -h 127.0.0.1 -p "$port" -U postgres -d postgres \
        -c "CREATE ROLE nv_pw LOGIN SUPERUSER PASSWORD 'nv-secret-pw'" >/dev/null || return 1
      echo "$port"
      return 0
    fi
  done
  cat "$dir/$1.log" >&2
  return 1
}

start() {
  [ -n "$bindir" ] || { echo "pgtest: no PostgreSQL server installed" >&2; return 1; }
  if [ "$(id -u)" -eq 0 ] && ! id postgres >/dev/null 2>&1; then
    echo "pgtest: no user postgres to run the server as" >&2
    return 1
  fi
  dir=$(mktemp -d /tmp/nv-pgtest.XXXXXX) || return 1
  chmod 755 "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
  port=$(cluster data) || return 1
  spare=$(cluster spare) || return 1
  return 0
}

trap stop EXIT
trap 'exit 130' INT TERM
if start; then
  export NV_TEST_PG_URI="postgresql://postgres@127.0.0.1:$port/postgres"
  export NV_TEST_PG_SPARE_URI="postgresql://postgres@127.0.0.1:$spare/postgres"
  owner=""
  [ "$(id -u)" -eq 0 ] && owner="runuser -u postgres --"
  export NV_TEST_PG_SPARE_CTL="$owner $bindir/pg_ctl -D $dir/spare -l $dir/spare.log -w -t 60 -m immediate"
  echo "pgtest: PostgreSQL $("$bindir/postgres" --version | awk '{print $3}') on port $port" >&2
else
  stop
  dir=""
  if [ "${CI:-}" = true ]; then
    echo "pgtest: the PostgreSQL server for the tests could not be started" >&2
    exit 1
  fi
  echo "pgtest: no PostgreSQL server; its tests will say so" >&2
fi
"$@"
status=$?
exit $status
