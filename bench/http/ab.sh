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

source "$(dirname "$0")/../lib.sh"
need_tools wrk curl python3 "$A" "$B"
temp_dir WORK

TREE=$WORK/tree
mkdir -p "$TREE/dir1000"
head -c 4096 /dev/urandom >"$TREE/small.bin"
for i in $(seq 1 1000); do echo "$i" >"$TREE/dir1000/file-$i.txt"; done

declare -A PORTS TOKENS
for side in A B; do
  mkdir -p "$WORK/$side"
  start_quenlow "${!side}" "$TREE" "$WORK/$side/q.db" "$WORK/$side/log" ${EXTRA[@]+"${EXTRA[@]}"}
  PORTS[$side]=$QPORT
  TOKENS[$side]=$TOKEN
done

url() {
  case $1 in
    small) echo "/api/raw/small.bin" ;;
    list) echo "/api/resources/dir1000" ;;
  esac
}
rps() {
  local side=$1 case=$2
  wrk -t4 -c64 -d"${SECS}s" -H "X-Auth: ${TOKENS[$side]}" "http://127.0.0.1:${PORTS[$side]}$(url "$case")" |
    tee -a "$WORK/wrk.log" | awk '/^Requests\/sec/ {print $2}'
}

for case in $CASES; do
  alternate "rps A $case" "rps B $case" | python3 -c '
import statistics, sys
pairs = []
for r, l in enumerate(sys.stdin, 1):
    a, b = l.split("|")
    sys.stderr.write("%s round %d: A %s B %s\n" % (sys.argv[1], r, a.strip(), b.strip()))
    sys.stderr.flush()
    pairs.append((float(a), float(b)))
print("%-6s A %10.1f  B %10.1f  B/A %.2f" % (sys.argv[1], statistics.median(p[0] for p in pairs),
      statistics.median(p[1] for p in pairs), statistics.median(p[1] / p[0] for p in pairs)))' "$case"
done
if grep -q "Non-2xx" "$WORK/wrk.log"; then
  echo "some replies were errors; the figures do not count" >&2
  exit 1
fi
machine_line
