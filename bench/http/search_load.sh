#!/usr/bin/env bash
# Searches over 1,000,000 indexed files through the HTTP API, measured with wrk:
#   1. rare-term searches per second on 1 and on 16 connections (target: 16 at least 5x 1, on
#      8 or more cores),
#   2. the 90th-percentile latency of a plain listing (a 100-entry folder, 1 connection) alone
#      and while 8 other connections search (target: under 2 ms while they search).
# Each figure is measured in ROUNDS short rounds (SECONDS each) that alternate between its two
# sides (1 and 16 connections; the listing alone and beside the searches); a row reports the
# median of each side and the median of the per-round ratios. The searches' rows also show the
# server's CPU time per search and the cores it kept busy (from /proc): when the CPU per search
# stays flat from 1 to 16 connections nothing in the server makes searches wait for each other,
# and the rate is what the cores the machine gives it allow. The machine's core count and load
# average are printed with the figures.
#
#   [SEARCH_TREE=DIR] bench/http/search_load.sh [QUENLOW_BINARY] [SECONDS] [ROUNDS]
#
# The tree has the shape of files_bench's search picture: 100 top folders with 99 subfolders
# each, 100 empty files in every folder; ten names hold the rare term "holiday". Every search
# connection sends its own SessionId, as browsers do, so none supersedes another. Needs wrk and
# python3; everything lives in a temporary directory that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
QUENLOW=${1:-build/release/server/quenlow}
SECS=${2:-3}
ROUNDS=${3:-5}
source bench/lib.sh
need_tools wrk python3 curl "$QUENLOW"
temp_dir WORK

# SEARCH_TREE=DIR makes the tree there once and keeps it, so that later runs (comparing two
# builds, say) neither make nor remove 1,000,000 files again.
TREE=${SEARCH_TREE:-$WORK/tree}
if [ ! -d "$TREE" ]; then
  rm -rf "$TREE.part"
  python3 - "$TREE.part" <<'PY'
import os, sys
root = sys.argv[1]
number = 0
rare_left = 10
def fill(d):
    global number, rare_left
    os.makedirs(d)
    for i in range(100):
        rare = i == 42 and rare_left > 0 and number % 1000 == 500
        if rare:
            rare_left -= 1
        name = ("holiday-%04d.jpg" if rare else "file-%04d.txt") % i
        os.close(os.open(os.path.join(d, name), os.O_CREAT | os.O_WRONLY, 0o644))
    number += 1
for top in range(100):
    fill(os.path.join(root, "dir-%03d" % top))
    for sub in range(99):
        fill(os.path.join(root, "dir-%03d" % top, "sub-%02d" % sub))
PY
  mv "$TREE.part" "$TREE"
fi

start_quenlow "$QUENLOW" "$TREE" "$WORK/q.db" "$WORK/quenlow.log"
BASE=http://127.0.0.1:$QPORT
SEARCH="$BASE/api/search/?query=holiday"
LISTING="$BASE/api/resources/dir-050/sub-50"
# The index is ready once the search finds all ten rare names.
hits() { curl -s -H "X-Auth: $TOKEN" "$SEARCH" | grep -o holiday- | wc -l; }
for _ in $(seq 600); do [ "$(hits)" = 10 ] && break; sleep 0.5; done
[ "$(hits)" = 10 ] || { echo "the index never held the rare names" >&2; exit 1; }

# Each wrk thread drives one connection with a SessionId of its own.
cat >"$WORK/sessions.lua" <<'LUA'
local n = 0
function setup(thread)
  n = n + 1
  thread:set("sid", "bench-" .. n)
end
function init(args)
  wrk.headers["SessionId"] = sid
end
LUA

# CPU seconds the server has used so far (user and system).
server_cpu() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f\n", ($14 + $15) / hz }' "/proc/$QPID/stat"; }
# "requests/s CPU-ms-per-request cores-used" of one run on $1 connections.
rate() {
  local before after reqs
  before=$(server_cpu)
  reqs=$(wrk -t"$1" -c"$1" -d"${SECS}s" -H "X-Auth: $TOKEN" -s "$WORK/sessions.lua" "$SEARCH" |
    tee -a "$WORK/wrk.log" | awk '/^Requests\/sec/ {print $2}')
  after=$(server_cpu)
  awk -v r="$reqs" -v a="$after" -v b="$before" -v s="$SECS" \
    'BEGIN { c = a - b; printf "%s %.3f %.2f\n", r, 1000 * c / (r * s), c / s }'
}
# The listing's 90th-percentile latency in milliseconds (wrk --latency), on one connection.
listing_p90() {
  wrk -t1 -c1 -d"${SECS}s" --latency -H "X-Auth: $TOKEN" "$LISTING" | tee -a "$WORK/wrk.log" |
    awk '$1 == "90%" { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 }
                       else if (v ~ /ms$/) { sub(/ms$/, "", v) }
                       else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 }
                       printf "%.3f\n", v }'
}
# The same while 8 connections search; the searches start first and end after the listing.
listing_p90_searching() {
  wrk -t8 -c8 -d"$((SECS + 2))s" -H "X-Auth: $TOKEN" -s "$WORK/sessions.lua" "$SEARCH" \
    >>"$WORK/wrk-searches.log" &
  local searches=$!
  sleep 1
  listing_p90
  wait "$searches"
}
# Per column of "a1 a2 ... | b1 b2 ..." lines (the two sides' fields): the median of each side,
# then the median of the per-round ratios b/a of the first field.
side_medians() {
  python3 -c '
import statistics, sys
rows = [l.split("|") for l in sys.stdin if l.strip()]
a = [list(map(float, r[0].split())) for r in rows]
b = [list(map(float, r[1].split())) for r in rows]
out = []
for i in range(len(a[0])):
    out += ["%.2f" % statistics.median(x[i] for x in a), "%.2f" % statistics.median(x[i] for x in b)]
out.append("%.2f" % statistics.median(y[0] / x[0] for x, y in zip(a, b)))
print(" ".join(out))'
}
one_conn() { rate 1; }
sixteen_conns() { rate 16; }

# Warm the listing's description and the searches once.
curl -s -o /dev/null -H "X-Auth: $TOKEN" "$LISTING"
read -r s1 s16 cpu1 cpu16 cores1 cores16 sratio < <(alternate one_conn sixteen_conns | side_medians)
read -r p_alone p_busy pratio < <(alternate listing_p90 listing_p90_searching | side_medians)

if grep -q "Non-2xx" "$WORK/wrk.log" "$WORK/wrk-searches.log"; then
  echo "some replies were errors; the figures do not count:" >&2
  grep -hE "Running|Non-2xx" "$WORK/wrk.log" "$WORK/wrk-searches.log" >&2
  exit 1
fi
machine_line
row() { printf '%-52s %10s %10s %8s %s\n' "$@"; }
row "case (medians of $ROUNDS rounds of ${SECS}s)" "one side" "other" "ratio" "target"
row "rare searches/s, 1 vs 16 connections" "$s1" "$s16" "$sratio" ">= 5 (8+ cores)"
row "  server CPU ms per search, 1 vs 16 connections" "$cpu1" "$cpu16" "-" "flat: nothing waits"
row "  server cores busy, 1 vs 16 connections" "$cores1" "$cores16" "-" ""
row "listing p90 ms, alone vs while 8 connections search" "$p_alone" "$p_busy" "$pratio" "< 2 ms while searching"
