#!/usr/bin/env bash
# Two quenlow binaries side by side on the same tree, in alternating rounds (ABBA order) measured
# with wrk: a 4 KiB file on 64 connections and a 1,000-entry JSON listing on 64 connections
# (requests per second). For a change to the server: A is the build before it, B the build with
# it.
#
#   bench/http/ab.sh A_BINARY B_BINARY [SECONDS] [ROUNDS]
#
# SERVE_FLAGS adds flags to both servers' `serve` (for example SERVE_FLAGS="--access-log off");
# CASES picks the cases (default "small list"). Prints each round, the medians of each side, the
# median of the per-round ratios B/A and the load average. Needs wrk and python3.
set -euo pipefail
A=$1
B=$2
SECS=${3:-4}
ROUNDS=${4:-5}
CASES=${CASES:-small list}
read -r -a EXTRA <<<"${SERVE_FLAGS:-}"

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

TREE=$WORK/tree
mkdir -p "$TREE/dir1000"
head -c 4096 /dev/urandom >"$TREE/small.bin"
for i in $(seq 1 1000); do echo "$i" >"$TREE/dir1000/file-$i.txt"; done

declare -A PORT TOKEN
for side in A B; do
  PORT[$side]=$(free_port)
  mkdir -p "$WORK/$side"
  "${!side}" serve --root "$TREE" --database "$WORK/$side/q.db" --port "${PORT[$side]}" \
    --admin-password bench-password --indexing-interval 0 ${EXTRA[@]+"${EXTRA[@]}"} \
    2>"$WORK/$side/log" &
  PIDS+=($!)
done
for side in A B; do
  for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:${PORT[$side]}/health" && break; sleep 0.1; done
  TOKEN[$side]=$(curl -s -X POST "http://127.0.0.1:${PORT[$side]}/api/login" \
    -d '{"username":"admin","password":"bench-password"}')
done

url() {
  case $1 in
    small) echo "/api/raw/small.bin" ;;
    list) echo "/api/resources/dir1000" ;;
  esac
}
rps() {
  local side=$1 case=$2
  wrk -t4 -c64 -d"${SECS}s" -H "X-Auth: ${TOKEN[$side]}" "http://127.0.0.1:${PORT[$side]}$(url "$case")" |
    tee -a "$WORK/wrk.log" | awk '/^Requests\/sec/ {print $2}'
}

for case in $CASES; do
  for r in $(seq "$ROUNDS"); do
    # Each side goes first every other round, so that a load that rises or falls during the
    # run does not favour one of them.
    if [ $((r % 2)) = 1 ]; then
      a=$(rps A "$case")
      b=$(rps B "$case")
    else
      b=$(rps B "$case")
      a=$(rps A "$case")
    fi
    echo "$case round $r: A $a B $b" >&2
    echo "$a $b"
  done | python3 -c '
import statistics, sys
pairs = [tuple(map(float, l.split())) for l in sys.stdin if l.strip()]
print("%-6s A %10.1f  B %10.1f  B/A %.2f" % (sys.argv[1], statistics.median(p[0] for p in pairs),
      statistics.median(p[1] for p in pairs), statistics.median(p[1] / p[0] for p in pairs)))' "$case"
done
if grep -q "Non-2xx" "$WORK/wrk.log"; then
  echo "some replies were errors; the figures do not count" >&2
  exit 1
fi
echo "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
