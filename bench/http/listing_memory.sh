#!/usr/bin/env bash
# The server's resident memory around big listings: 16 clients at once each fetch the JSON
# listing of a 100,000-entry folder several times; printed are the resident size before, its
# peak (VmHWM), and the size a few seconds after the load, for each binary given.
#
#   bench/http/listing_memory.sh [QUENLOW_BINARY...]     (default build/release/server/quenlow)
#
# Environment: ENTRIES (100000), CLIENTS (16), FETCHES per client (3), ROUNDS (3), SETTLE
# seconds waited after the load before the last reading (5). With several binaries the rounds
# alternate between them, each on a fresh server, and the medians are printed per binary.
# Targets: peak under 300 MiB, under 100 MiB after the load.
#
# Needs curl and python3. Everything lives in a temporary directory removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
ENTRIES=${ENTRIES:-100000}
CLIENTS=${CLIENTS:-16}
FETCHES=${FETCHES:-3}
ROUNDS=${ROUNDS:-3}
SETTLE=${SETTLE:-5}
BINARIES=("$@")
[ ${#BINARIES[@]} -gt 0 ] || BINARIES=(build/release/server/quenlow)
source bench/lib.sh
need_tools curl python3 "${BINARIES[@]}"
temp_dir WORK

mkdir -p "$WORK/tree/big"
python3 - "$WORK/tree/big" "$ENTRIES" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open(os.path.join(d, "file-%06d.txt" % i), "w") as f:
        f.write("x")
PY

rss_mib() { awk -v k="$2" '$1 == k":" {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

# One round: a fresh server, one listing to store the folder's description, then the load.
# Prints "before peak after" in MiB.
round() {
  rm -rf "$WORK/q.db" "$WORK"/q.db.*
  start_quenlow "$1" "$WORK/tree" "$WORK/q.db" "$WORK/quenlow.log"
  local port=$QPORT token=$TOKEN before peak after
  curl -sf -o /dev/null -H "X-Auth: $token" "http://127.0.0.1:$port/api/resources/big"
  sleep 1
  before=$(rss_mib "$QPID" VmRSS)
  python3 - "$port" "$token" "$CLIENTS" "$FETCHES" "$ENTRIES" <<'PY'
import http.client, json, sys, threading
port, token, clients, fetches, entries = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
failures = []
def client():
    conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=120)
    for _ in range(fetches):
        conn.request("GET", "/api/resources/big", headers={"X-Auth": token})
        reply = conn.getresponse()
        body = reply.read()
        if reply.status != 200 or len(json.loads(body)["items"]) != entries:
            failures.append(reply.status)
threads = [threading.Thread(target=client) for _ in range(clients)]
for t in threads: t.start()
for t in threads: t.join()
if failures:
    sys.exit("failed replies: %r" % failures[:5])
PY
  peak=$(rss_mib "$QPID" VmHWM)
  sleep "$SETTLE"
  after=$(rss_mib "$QPID" VmRSS)
  stop_quenlow
  echo "$before $peak $after"
}

for r in $(seq "$ROUNDS"); do
  for i in "${!BINARIES[@]}"; do
    echo "$i $(round "${BINARIES[$i]}")" >>"$WORK/rounds"
  done
done

machine_line
echo "$CLIENTS clients x $FETCHES fetches of a $ENTRIES-entry listing; medians of $ROUNDS rounds"
printf '%-40s %12s %12s %16s\n' "binary" "before MiB" "peak MiB" "after ${SETTLE}s MiB"
for i in "${!BINARIES[@]}"; do
  python3 - "$i" "${BINARIES[$i]}" "$WORK/rounds" <<'PY'
import statistics, sys
which, name, path = sys.argv[1], sys.argv[2], sys.argv[3]
rows = [l.split()[1:] for l in open(path) if l.split()[0] == which]
cols = [statistics.median(float(r[k]) for r in rows) for k in range(3)]
print("%-40s %12.1f %12.1f %16.1f" % (name[-40:], *cols))
PY
done
echo "targets: peak < 300 MiB, after < 100 MiB"
