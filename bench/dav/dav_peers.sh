#!/usr/bin/env bash
# Side-by-side figures of quenlow's WebDAV and two other WebDAV servers on the same tree
# (tmpfs, so the disk is not what is measured): `rclone serve webdav` and nginx with its dav
# and dav_ext modules.
#   1. PROPFIND Depth: 1 of a folder of ENTRIES files (requests per second, wrk, 16
#      connections; quenlow with Basic credentials, the others without sign-in), and each
#      server's CPU time per request (user + system, its worker processes included, from
#      /proc), which a busy machine disturbs less than the rate;
#   2. one GET of a SIZE_MB file (MB/s, curl to /dev/null);
#   3. one PUT of a SIZE_MB file (MB/s, curl -T; each server replaces the file whole).
#
#   bench/dav/dav_peers.sh [QUENLOW_BINARY] [ENTRIES] [SIZE_MB] [ROUNDS]
#
# The defaults (1,000 entries, 256 MiB, 3 rounds) take about a minute; the issue's figure is
# SIZE_MB=1024 (five such files at once: in /dev/shm that much memory, or set BENCH_DIR to a
# folder on a disk, where the PUTs include each server's way of reaching the disk). Each case
# alternates the servers for ROUNDS rounds and prints the median of each and quenlow's ratio to
# the faster peer; the PROPFIND rounds go quenlow, rclone, nginx and then the other way round.
set -euo pipefail
cd "$(dirname "$0")/../.."
QUENLOW=${1:-build/release/server/quenlow}
ENTRIES=${2:-1000}
SIZE_MB=${3:-256}
ROUNDS=${4:-3}
SECS=${SECS:-4}
source bench/lib.sh
need_tools nginx rclone wrk curl python3 "$QUENLOW"
MODULE=/usr/lib/nginx/modules/ngx_http_dav_ext_module.so
[ -f "$MODULE" ] || { echo "missing: $MODULE (libnginx-mod-http-dav-ext)" >&2; exit 1; }

temp_dir SHM "${BENCH_DIR:-/dev/shm}" dav-bench
chmod 755 "$SHM"

TREE=$SHM/tree
mkdir -p "$TREE/many"
chmod 777 "$TREE" "$TREE/many"
python3 - "$TREE/many" "$ENTRIES" <<'PY'
import os, sys
for i in range(int(sys.argv[2])):
    with open(os.path.join(sys.argv[1], "file-%05d.txt" % i), "wb") as f:
        f.write(b"x" * (i % 4096))
PY
head -c $((SIZE_MB << 20)) /dev/urandom >"$SHM/big.bin"
cp "$SHM/big.bin" "$TREE/big.bin"
chmod 666 "$TREE/big.bin"

start_quenlow "$QUENLOW" "$TREE" "$SHM/q.db" "$SHM/quenlow.log" --access-log off >/dev/null
RPORT=$(free_port)
rclone serve webdav "$TREE" --addr "127.0.0.1:$RPORT" >/dev/null 2>"$SHM/rclone.log" &
RPID=$!
PIDS+=("$RPID")
NPORT=$(free_port)
start_nginx "$SHM/nginx" "$TREE/.tmp" "load_module $MODULE;" >/dev/null 2>&1 <<CONF
  server {
    listen 127.0.0.1:$NPORT;
    root $TREE;
    dav_methods PUT DELETE MKCOL COPY MOVE;
    dav_ext_methods PROPFIND OPTIONS;
    client_max_body_size 0;
  }
CONF
NPID=${PIDS[-1]}  # start_nginx's
wait_reply "http://127.0.0.1:$RPORT/"
wait_reply "http://127.0.0.1:$NPORT/"
AUTH="Authorization: Basic $(printf 'admin:bench-password' | base64)"

cat >"$SHM/propfind.lua" <<'LUA'
wrk.method = "PROPFIND"
wrk.headers["Depth"] = "1"
wrk.headers["Content-Type"] = "application/xml"
wrk.body = '<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:allprop/></D:propfind>'
LUA
# Clock ticks of CPU (user + system) a process and its children have used.
cpu_ticks() {
  local p total=0
  for p in "$1" $(pgrep -P "$1" || true); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  echo "$total"
}
# propfind_rate NAME PID URL [WRK_ARG...]: prints the requests per second, and appends
# "NAME microseconds-of-CPU-per-request" to cpu.log.
propfind_rate() {
  local name=$1 pid=$2 url=$3 before out
  shift 3
  before=$(cpu_ticks "$pid")
  out=$(wrk -t4 -c16 -d"${SECS}s" -s "$SHM/propfind.lua" "$@" "$url")
  echo "$out" >>"$SHM/wrk.log"
  awk -v name="$name" -v ticks=$(($(cpu_ticks "$pid") - before)) -v hz="$(getconf CLK_TCK)" \
    '/ requests in / {printf "%s %.0f\n", name, ticks * 1e6 / hz / $1}' <<<"$out" >>"$SHM/cpu.log"
  awk '/^Requests\/sec/ {print $2}' <<<"$out"
}
propfind_round() {
  local q r n
  if [ $(($1 % 2)) = 1 ]; then
    q=$(propfind_rate quenlow "$QPID" "http://127.0.0.1:$QPORT/dav/many/" -H "$AUTH")
    r=$(propfind_rate rclone "$RPID" "http://127.0.0.1:$RPORT/many/")
    n=$(propfind_rate nginx "$NPID" "http://127.0.0.1:$NPORT/many/")
  else
    n=$(propfind_rate nginx "$NPID" "http://127.0.0.1:$NPORT/many/")
    r=$(propfind_rate rclone "$RPID" "http://127.0.0.1:$RPORT/many/")
    q=$(propfind_rate quenlow "$QPID" "http://127.0.0.1:$QPORT/dav/many/" -H "$AUTH")
  fi
  echo "$q $r $n"
}
get_rate() { mb_per_s "$SIZE_MB" curl -sf -o /dev/null "$@"; }
put_rate() { mb_per_s "$SIZE_MB" curl -sf -o /dev/null -T "$SHM/big.bin" "$@"; }
# Runs "quenlow rclone nginx" lines through and prints the medians and quenlow's ratio to the
# faster peer.
summary() {
  python3 -c '
import statistics, sys
rows = [tuple(map(float, l.split())) for l in sys.stdin if l.strip()]
q, r, n = (statistics.median(c) for c in zip(*rows))
print("%-28s quenlow %9.1f   rclone %9.1f   nginx %9.1f   ratio %.2f" %
      (sys.argv[1], q, r, n, q / max(r, n)))' "$1"
}

machine_line
for round in $(seq "$ROUNDS"); do propfind_round "$round"; done | summary "PROPFIND depth 1 (req/s)"
python3 -c '
import collections, statistics, sys
cpu = collections.defaultdict(list)
for line in open(sys.argv[1]):
    name, us = line.split()
    cpu[name].append(float(us))
q, r, n = (statistics.median(cpu[k]) for k in ("quenlow", "rclone", "nginx"))
print("%-28s quenlow %9.0f   rclone %9.0f   nginx %9.0f   nginx/quenlow %.2f" %
      ("PROPFIND CPU (us/request)", q, r, n, n / q))' "$SHM/cpu.log"
if grep -q "Non-2xx" "$SHM/wrk.log"; then echo "warning: some PROPFINDs failed" >&2; fi

for _ in $(seq "$ROUNDS"); do
  echo "$(get_rate -H "$AUTH" "http://127.0.0.1:$QPORT/dav/big.bin") \
$(get_rate "http://127.0.0.1:$RPORT/big.bin") $(get_rate "http://127.0.0.1:$NPORT/big.bin")"
done | summary "GET ${SIZE_MB} MiB (MB/s)"

for _ in $(seq "$ROUNDS"); do
  echo "$(put_rate -H "$AUTH" "http://127.0.0.1:$QPORT/dav/put.bin") \
$(put_rate "http://127.0.0.1:$RPORT/put-r.bin") $(put_rate "http://127.0.0.1:$NPORT/put-n.bin")"
done | summary "PUT ${SIZE_MB} MiB (MB/s)"
