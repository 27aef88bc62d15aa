#!/usr/bin/env bash
# Side-by-side HTTP figures of quenlow, nginx and Caddy serving the same tree, measured with wrk:
#   1. a 1 GiB file downloaded on 1 and on 4 connections, beside nginx and beside Caddy
#      (throughput; quenlow through /api/raw),
#   2. 64 connections fetching a 4 KiB file (requests per second; quenlow through /api/raw),
#   3. the JSON listing of a 1,000-entry directory on 1, 4 and 64 connections beside nginx's
#      `autoindex_format json`, and on 64 beside Caddy's browse JSON (quenlow's /api/resources),
#   4. the resident memory of quenlow holding 1,000 idle keep-alive connections.
# The machine's core count and load average are printed with the figures.
#
#   bench/http/http_peers.sh [QUENLOW_BINARY] [SECONDS] [ROUNDS]
#
# QUENLOW_FLAGS adds flags to quenlow's `serve` (for example QUENLOW_FLAGS="--access-log off":
# the peers write no access log); CASES picks the cases (default "big small list").
#
# A shared machine's speed drifts from one second to the next, so each case is measured in
# ROUNDS short rounds (SECONDS each) that alternate between quenlow and its peer; a case reports
# the median of each side and the median of the per-round ratios.
#
# Needs nginx, caddy, wrk and python3 (scripts/setup installs them). Everything lives in a
# temporary directory that is removed at the end; the peers run as this user on loopback ports.
set -euo pipefail
cd "$(dirname "$0")/../.."
QUENLOW=${1:-build/release/server/quenlow}
SECS=${2:-4}
ROUNDS=${3:-5}
CASES=${CASES:-big small list}
read -r -a QUENLOW_EXTRA <<<"${QUENLOW_FLAGS:-}"
source bench/lib.sh
need_tools nginx caddy wrk python3 "$QUENLOW"

temp_dir WORK
# nginx started by root reads the tree as its worker user.
chmod 755 "$WORK"

# The tree: real bytes for the large file (a sparse one would flatter every reader).
TREE=$WORK/tree
mkdir -p "$TREE/dir1000"
if [[ " $CASES " == *" big "* ]]; then head -c 1073741824 /dev/urandom >"$TREE/big.bin"; fi
head -c 4096 /dev/urandom >"$TREE/small.bin"
for i in $(seq 1 1000); do echo "$i" >"$TREE/dir1000/file-$i.txt"; done

# quenlow
start_quenlow "$QUENLOW" "$TREE" "$WORK/q.db" "$WORK/quenlow.log" \
  ${QUENLOW_EXTRA[@]+"${QUENLOW_EXTRA[@]}"}
# nginx
NPORT=$(free_port)
start_nginx "$WORK/nginx" "$WORK/nginx/body" <<CONF
  sendfile on;
  tcp_nopush on;
  server { listen 127.0.0.1:$NPORT; root $TREE; autoindex on; autoindex_format json; }
CONF
# Caddy
CPORT=$(free_port)
cat >"$WORK/Caddyfile" <<CONF
{
  admin off
  auto_https off
  storage file_system $WORK/caddy
}
http://127.0.0.1:$CPORT {
  root * $TREE
  file_server browse
}
CONF
HOME=$WORK XDG_DATA_HOME=$WORK XDG_CONFIG_HOME=$WORK caddy run --config "$WORK/Caddyfile" \
  --adapter caddyfile >"$WORK/caddy.log" 2>&1 &
PIDS+=($!)

wait_up "http://127.0.0.1:$NPORT/small.bin"
wait_up "http://127.0.0.1:$CPORT/small.bin"

# Requests/sec and Transfer/sec of one wrk run.
run_wrk() {
  local threads=$1 conns=$2 url=$3
  shift 3
  wrk -t"$threads" -c"$conns" -d"${SECS}s" "$@" "$url" | tee -a "$WORK/wrk.log" |
    awk '/^Requests\/sec/ {r=$2} /^Transfer\/sec/ {t=$2} END {print r, t}'
}
# Transfer/sec in MiB/s.
mib() { python3 -c 'import sys,re; v=sys.argv[1]; n,u=re.match(r"([\d.]+)(\w+)",v).groups(); print("%.1f" % (float(n)*{"B":1/2**20,"KB":1/1024,"MB":1,"GB":1024}[u]))' "$1"; }

AUTH=(-H "X-Auth: $TOKEN")
# The runs of each case, one function per side; CONNS sets the connections (and up to 4 wrk
# threads) of the cases measured at several.
CONNS=1
wrk_threads() { echo $((CONNS < 4 ? CONNS : 4)); }
quenlow_big() { run_wrk "$(wrk_threads)" "$CONNS" "http://127.0.0.1:$QPORT/api/raw/big.bin" "${AUTH[@]}"; }
nginx_big() { run_wrk "$(wrk_threads)" "$CONNS" "http://127.0.0.1:$NPORT/big.bin"; }
caddy_big() { run_wrk "$(wrk_threads)" "$CONNS" "http://127.0.0.1:$CPORT/big.bin"; }
quenlow_small() { run_wrk 4 64 "http://127.0.0.1:$QPORT/api/raw/small.bin" "${AUTH[@]}"; }
nginx_small() { run_wrk 4 64 "http://127.0.0.1:$NPORT/small.bin"; }
quenlow_list() {
  run_wrk "$(wrk_threads)" "$CONNS" "http://127.0.0.1:$QPORT/api/resources/dir1000" "${AUTH[@]}"
}
nginx_list() { run_wrk "$(wrk_threads)" "$CONNS" "http://127.0.0.1:$NPORT/dir1000/"; }
caddy_list() {
  run_wrk "$(wrk_threads)" "$CONNS" "http://127.0.0.1:$CPORT/dir1000/" -H "Accept: application/json"
}

# One case: ROUNDS alternating rounds of quenlow's run and its peer's; field 1 of run_wrk's
# output is requests/sec, field 2 transfer/sec (turned into MiB/s).
compare() {
  local field=$1 ours=$2 theirs=$3 q p
  for _ in $(seq "$ROUNDS"); do
    q=$("$ours" | cut -d' ' -f"$field")
    p=$("$theirs" | cut -d' ' -f"$field")
    if [ "$field" = 2 ]; then q=$(mib "$q"); p=$(mib "$p"); fi
    echo "$q $p"
  done | medians
}
ROWS=()
# One row: label, target, then compare's arguments.
row() {
  local label=$1 target=$2 q p r
  shift 2
  read -r q p r < <(compare "$@")
  ROWS+=("$(printf '%-44s %12s %12s %8s %s' "$label" "$q" "$p" "$r" "$target")")
}
wanted() { [[ " $CASES " == *" $1 "* ]]; }
if wanted big; then
  for CONNS in 1 4; do
    row "1 GiB download, $CONNS conn, MiB/s (nginx)" ">= 0.8" 2 quenlow_big nginx_big
    row "1 GiB download, $CONNS conn, MiB/s (Caddy)" ">= 0.8" 2 quenlow_big caddy_big
  done
fi
if wanted small; then
  row "4 KiB file, 64 conns, req/s (nginx)" ">= 0.8" 1 quenlow_small nginx_small
fi
if wanted list; then
  for CONNS in 1 4 64; do
    row "1,000-entry listing, $CONNS conns, req/s (nginx)" ">= 1.0 at 64" 1 quenlow_list nginx_list
  done
  CONNS=64
  row "1,000-entry listing, 64 conns, req/s (Caddy)" ">= 1.0" 1 quenlow_list caddy_list
fi

if grep -q "Non-2xx" "$WORK/wrk.log"; then
  echo "some replies were errors; the figures do not count:" >&2
  grep -E "Running|Non-2xx" "$WORK/wrk.log" >&2
  exit 1
fi
# 1,000 idle keep-alive connections, each after one request.
rss_idle=$(python3 - "$QPORT" "$QPID" <<'PY'
import socket, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]
conns = []
for _ in range(1000):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
    s.recv(4096)
    conns.append(s)
time.sleep(1)
with open("/proc/%s/status" % pid) as f:
    rss = [l.split()[1] for l in f if l.startswith("VmRSS")][0]
print("%.1f" % (int(rss) / 1024))
PY
)

machine_line
printf '%-44s %12s %12s %8s %s\n' "case (medians of $ROUNDS rounds of ${SECS}s)" "quenlow" "peer" "ratio" "target"
printf '%s\n' "${ROWS[@]}"
printf '%-44s %12s %12s %8s %s\n' "1,000 idle keep-alive conns, RSS MiB" "$rss_idle" "-" "-" "< 100"
