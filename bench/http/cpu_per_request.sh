#!/usr/bin/env bash
# What one request costs the server, for two quenlow binaries in alternating rounds: CPU time,
# context switches and futex calls per request (perf stat on the server process while wrk sends
# a 4 KiB file, or a 1,000-entry listing, on 64 connections). On a loaded machine these per-request
# counts move much less than requests per second do.
#
#   bench/http/cpu_per_request.sh A_BINARY B_BINARY [SECONDS] [ROUNDS]
#
# SERVE_FLAGS adds flags to both servers' `serve` (for example SERVE_FLAGS="--access-log off");
# CASE is small (default) or list. Prints each round and the medians of each side. Needs perf
# (with the syscalls tracepoints, so as root), wrk and python3.
set -euo pipefail
A=$1
B=$2
SECS=${3:-4}
ROUNDS=${4:-4}
CASE=${CASE:-small}
read -r -a EXTRA <<<"${SERVE_FLAGS:-}"

source "$(dirname "$0")/../lib.sh"
need_tools perf wrk curl python3 "$A" "$B"
temp_dir WORK

TREE=$WORK/tree
mkdir -p "$TREE/dir1000"
head -c 4096 /dev/urandom >"$TREE/small.bin"
for i in $(seq 1 1000); do echo "$i" >"$TREE/dir1000/file-$i.txt"; done
case $CASE in
  small) URL=/api/raw/small.bin ;;
  list) URL=/api/resources/dir1000 ;;
  *) echo "CASE is small or list" >&2; exit 2 ;;
esac

declare -A PORTS TOKENS SERVERS
for side in A B; do
  mkdir -p "$WORK/$side"
  start_quenlow "${!side}" "$TREE" "$WORK/$side/q.db" "$WORK/$side/log" ${EXTRA[@]+"${EXTRA[@]}"}
  PORTS[$side]=$QPORT
  TOKENS[$side]=$TOKEN
  SERVERS[$side]=$QPID
done

# measure SIDE: "cpu_ms_per_request context_switches_per_request futex_calls_per_request".
measure() {
  local side=$1 target="http://127.0.0.1:${PORTS[$1]}$URL" perf_pid
  wrk -t4 -c64 -d1s -H "X-Auth: ${TOKENS[$side]}" "$target" >/dev/null  # warm-up
  perf stat -x, -e task-clock,context-switches,syscalls:sys_enter_futex -p "${SERVERS[$side]}" \
    -o "$WORK/perf.$side" -- sleep "$((SECS + 1))" &
  perf_pid=$!
  sleep 0.5
  wrk -t4 -c64 -d"${SECS}s" -H "X-Auth: ${TOKENS[$side]}" "$target" >"$WORK/wrk.$side"
  wait "$perf_pid"
  cat "$WORK/wrk.$side" >>"$WORK/wrk.log"
  python3 - "$WORK/perf.$side" "$(awk '/requests in/ {print $1}' "$WORK/wrk.$side")" <<'EOF'
import sys
counts = {}
for line in open(sys.argv[1]):
    fields = line.strip().split(",")
    if len(fields) > 3 and fields[0][:1].isdigit():
        counts[fields[2]] = float(fields[0])
n = float(sys.argv[2])
print("%.4f %.2f %.2f" % (counts.get("task-clock", 0) / n, counts.get("context-switches", 0) / n,
                          counts.get("syscalls:sys_enter_futex", 0) / n))
EOF
}

for round in $(seq "$ROUNDS"); do
  if [ $((round % 2)) = 1 ]; then a=$(measure A); b=$(measure B); else b=$(measure B); a=$(measure A); fi
  echo "$CASE round $round: A $a  B $b (cpu ms, switches, futex per request)" >&2
  echo "$a $b"
done | python3 -c '
import statistics, sys
rows = [list(map(float, l.split())) for l in sys.stdin if l.strip()]
med = [statistics.median(r[i] for r in rows) for i in range(6)]
print("%s per request  A: cpu %.4f ms, %.2f switches, %.2f futex  B: cpu %.4f ms, %.2f switches, "
      "%.2f futex  B/A cpu %.2f" % (sys.argv[1], *med, med[3] / med[0]))' "$CASE"
if grep -q "Non-2xx" "$WORK/wrk.log"; then
  echo "some replies were errors; the figures do not count" >&2
  exit 1
fi
machine_line
