#!/usr/bin/env bash
# Image preview figures of quenlow, with vipsthumbnail (the same library) as the peer:
#   1. thumbnails of N distinct 12-megapixel JPEGs with a cold cache, P requests at a time and
#      --image-processors P, beside vipsthumbnail over the same files, P processes at a time
#      (each with the same libvips threads per image as the server gives one image);
#   2. requests per second of one cached thumbnail beside the raw download of a file of the
#      same size (wrk, 64 connections);
#   3. the growth of the server's peak resident memory while 8 clients ask for cold
#      thumbnails of 12-megapixel JPEGs.
#
#   bench/preview/preview_bench.sh [QUENLOW_BINARY] [N] [P] [ROUNDS]
#
# N defaults to 1000, P to the number of cores and ROUNDS to 3: a shared machine's speed drifts,
# so the cold case alternates quenlow and vipsthumbnail ROUNDS times and reports the median of
# the per-round ratios. The images are smooth noise enlarged to
# 4000x3000 (about a megabyte each, like a photo; pure noise would be ten times that). Needs
# vips and vipsthumbnail (libvips-tools), wrk, curl and python3. Everything lives in a
# temporary directory removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
QUENLOW=${1:-build/release/server/quenlow}
N=${2:-1000}
P=${3:-$(nproc)}
ROUNDS=${4:-3}
source bench/lib.sh
need_tools vips vipsthumbnail wrk curl python3 "$QUENLOW"
temp_dir WORK

mkdir -p "$WORK/root/photos" "$WORK/peer"
echo "making $N 12-megapixel JPEGs..."
seq 1 "$N" | xargs -P "$P" -I{} sh -c \
  "vips gaussnoise $WORK/n{}.v 400 300 --mean 128 --sigma 60 &&
   vips resize $WORK/n{}.v $WORK/root/photos/p{}.jpg 10 && rm $WORK/n{}.v"
du -sh "$WORK/root/photos" | sed 's/^/images: /'

start() {  # start CACHE_DIR
  start_quenlow "$QUENLOW" "$WORK/root" "$WORK/q.db" "$WORK/quenlow.log" --access-log off \
    --image-processors "$P" --cache-dir "$1"
  PORT=$QPORT
}
peak_kib() { awk '/VmHWM/ {print $2}' "/proc/$QPID/status"; }
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$QPID/status"; }

# Asks for the thumbnails of p1..pCOUNT.jpg, CLIENTS at a time; prints the seconds it took.
fetch_all() {  # fetch_all COUNT CLIENTS
  python3 - "$PORT" "$TOKEN" "$1" "$2" <<'PY'
import http.client, queue, sys, threading, time
port, token, count, clients = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
work = queue.Queue()
for i in range(1, count + 1):
    work.put(i)
failures = []
def run():
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    while True:
        try:
            i = work.get_nowait()
        except queue.Empty:
            return
        conn.request("GET", "/api/preview/thumb/photos/p%d.jpg" % i, headers={"X-Auth": token})
        resp = conn.getresponse()
        resp.read()
        if resp.status != 200:
            failures.append(resp.status)
started = time.monotonic()
threads = [threading.Thread(target=run) for _ in range(clients)]
for t in threads: t.start()
for t in threads: t.join()
if failures:
    sys.exit("failed requests: %r" % failures[:5])
print("%.2f" % (time.monotonic() - started))
PY
}

THREADS_PER_IMAGE=$(( $(nproc) / P )); [ "$THREADS_PER_IMAGE" -ge 1 ] || THREADS_PER_IMAGE=1

echo "== 1. cold thumbnails: $N images, $P at a time, $ROUNDS rounds (a fresh cache each)"
RATIOS=()
for round in $(seq 1 "$ROUNDS"); do
  start "$WORK/cold$round"
  Q_SECS=$(fetch_all "$N" "$P")
  stop_quenlow
  rm -rf "$WORK/cold$round" "$WORK/peer" && mkdir -p "$WORK/peer"
  V_START=$(date +%s.%N)
  ls "$WORK"/root/photos/*.jpg | VIPS_CONCURRENCY=$THREADS_PER_IMAGE xargs -P "$P" -n 8 \
    vipsthumbnail -s 256 -o "$WORK/peer/%s.jpg[Q=80,strip]"
  V_SECS=$(python3 -c "import time; print('%.2f' % (time.time() - $V_START))")
  RATIO=$(python3 -c "print('%.2f' % ($V_SECS / $Q_SECS))")
  RATIOS+=("$RATIO")
  python3 -c "
q, v, n = $Q_SECS, $V_SECS, $N
print('round $round: quenlow %6.1f images/s, vipsthumbnail %6.1f images/s, ratio %.2fx' % (n / q, n / v, v / q))"
done
python3 -c "import statistics; print('median ratio (quenlow / vipsthumbnail): %.2fx' % statistics.median([$(IFS=,; echo "${RATIOS[*]}")]))"

echo "== 2. a cached thumbnail beside the raw download of as many bytes (wrk, 64 connections)"
start "$WORK/cache1"
curl -sf -H "X-Auth: $TOKEN" -o "$WORK/root/same.bin" \
  "http://127.0.0.1:$PORT/api/preview/thumb/photos/p1.jpg"
echo "thumbnail bytes: $(stat -c %s "$WORK/root/same.bin")"
bench_rps() {
  wrk -t 4 -c 64 -d 5s -H "X-Auth: $TOKEN" "http://127.0.0.1:$PORT$1" | awk '/Requests\/sec/ {print $2}'
}
bench_rps /api/raw/same.bin >/dev/null  # warm-up
CACHED=$(bench_rps /api/preview/thumb/photos/p1.jpg)
RAW=$(bench_rps /api/raw/same.bin)
python3 -c "print('cached thumbnail %s req/s, raw download %s req/s, ratio %.2fx' % ('$CACHED', '$RAW', $CACHED / $RAW))"
stop_quenlow

echo "== 3. peak memory, 8 clients, cold thumbnails"
COUNT=$(( N < 200 ? N : 200 ))
start "$WORK/cache3"
curl -sf -H "X-Auth: $TOKEN" "http://127.0.0.1:$PORT/api/resources/" >/dev/null
BASE=$(rss_kib)
fetch_all "$COUNT" 8 >/dev/null
PEAK=$(peak_kib)
echo "resident before: $((BASE / 1024)) MiB, peak: $((PEAK / 1024)) MiB, growth: $(((PEAK - BASE) / 1024)) MiB ($COUNT images)"
stop_quenlow
