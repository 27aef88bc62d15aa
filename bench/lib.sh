# shellcheck shell=bash disable=SC2034  # QPORT, QPID and TOKEN are for the sourcing script
# The setup the comparison scripts share; each sources it after `set -euo pipefail`.
# Sourcing it sets an EXIT trap that stops the servers started and removes the temporary folders
# made through these functions (KEEP_WORK=1 keeps the folders, for a look at the logs).

PIDS=()
BENCH_DIRS=()
bench_cleanup() {
  local p
  for p in ${PIDS[@]+"${PIDS[@]}"}; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] || rm -rf ${BENCH_DIRS[@]+"${BENCH_DIRS[@]}"}
}
trap bench_cleanup EXIT

# need_tools TOOL...: stops with "missing: TOOL" unless every tool can be run.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
  done
}

# temp_dir VAR [PARENT NAME]: a new folder (NAME.XXXXXX under PARENT, default mktemp's) in VAR,
# removed at the end.
temp_dir() {
  local dir
  if [ $# -ge 3 ]; then dir=$(mktemp -d "$2/$3.XXXXXX"); else dir=$(mktemp -d); fi
  BENCH_DIRS+=("$dir")
  printf -v "$1" '%s' "$dir"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Seconds on a monotonic clock.
now() { python3 -c 'import time; print(time.monotonic())'; }
# mb_per_s MB COMMAND...: runs COMMAND and prints MB over the seconds it took (one decimal).
mb_per_s() {
  local mb=$1 t0 t1
  shift
  t0=$(now)
  "$@"
  t1=$(now)
  python3 -c "print('%.1f' % ($mb / ($t1 - $t0)))"
}
# wait_up URL: waits (up to 10 s) until URL answers 2xx; wait_reply URL: until it answers at all.
wait_up() { wait_for "$1" -sf; }
wait_reply() { wait_for "$1" -s; }
wait_for() {
  for _ in $(seq 100); do curl "$2" -o /dev/null "$1" && return 0; sleep 0.1; done
  echo "no answer from $1" >&2
  return 1
}

# start_quenlow BINARY ROOT DATABASE LOG [SERVE_FLAG...]: `serve` on ROOT on a free loopback port,
# administrator admin with the password bench-password, no indexing timer, standard error
# appended to LOG; waits until it answers and signs in. Sets QPORT, QPID (stopped at the end,
# or by stop_quenlow) and TOKEN.
start_quenlow() {
  local binary=$1 root=$2 database=$3 log=$4
  shift 4
  QPORT=$(free_port)
  "$binary" serve --root "$root" --database "$database" --port "$QPORT" \
    --admin-password bench-password --indexing-interval 0 "$@" 2>>"$log" &
  QPID=$!
  PIDS+=("$QPID")
  wait_up "http://127.0.0.1:$QPORT/health"
  TOKEN=$(curl -s -X POST "http://127.0.0.1:$QPORT/api/login" \
    -d '{"username":"admin","password":"bench-password"}')
}
# Stops the server start_quenlow started last.
stop_quenlow() {
  kill "$QPID"
  wait "$QPID" 2>/dev/null || true
  local kept=() p
  for p in "${PIDS[@]}"; do [ "$p" = "$QPID" ] || kept+=("$p"); done
  PIDS=(${kept[@]+"${kept[@]}"})
  QPID=
}

# start_nginx DIR BODY_TEMP [MAIN_LINES] <<CONF ... CONF: nginx in the foreground as a child (in
# PIDS), its configuration, pid file, error log and temporary folders in DIR (made), request
# bodies kept in BODY_TEMP, no access log; the http block holds the lines read from standard
# input (the server block...), the main context MAIN_LINES first (load_module...).
start_nginx() {
  local dir=$1 body_temp=$2 main=${3:-}
  mkdir -p "$dir"
  {
    [ -z "$main" ] || echo "$main"
    cat <<CONF
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $body_temp;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
CONF
    cat
    echo "}"
  } >"$dir/nginx.conf"
  nginx -c "$dir/nginx.conf" -p "$dir" </dev/null &
  PIDS+=($!)
}

# "median-of-a median-of-b median-of-a/b" over lines of "a b".
medians() {
  python3 -c '
import statistics, sys
pairs = [tuple(map(float, l.split())) for l in sys.stdin if l.strip()]
a = statistics.median(p[0] for p in pairs)
b = statistics.median(p[1] for p in pairs)
r = statistics.median(p[0] / p[1] for p in pairs)
print("%.1f %.1f %.2f" % (a, b, r))'
}

# alternate FIRST SECOND: ROUNDS rounds of the two commands (each word-split, so "rps A small"
# works), each going first every other round so that a load rising or falling during the run
# favours neither; prints "first's output | second's output" per round.
alternate() {
  local first=$1 second=$2 a b round
  for round in $(seq "$ROUNDS"); do
    if [ $((round % 2)) = 1 ]; then a=$($first); b=$($second); else b=$($second); a=$($first); fi
    echo "$a | $b"
  done
}

# The machine's line printed with the figures.
machine_line() { echo "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"; }
