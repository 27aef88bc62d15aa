#!/usr/bin/env bash
# Side-by-side figures of quenlow's file operations and the usual tools doing the same work on
# the same disk:
#   1. one upload of SIZE_MB through POST /api/resources (the server flushes the file before it
#      appears) beside `cp` of the same file followed by `sync`; and the same file sent again
#      through PUT, which replaces it (flushed before the rename), beside `dd bs=1M conv=fsync`
#      over an existing copy (dd truncates it, as the PUT replaces the old content);
#   2. 4 KiB uploads over 16 connections, each to a new name (POST /api/resources, and PUT
#      /dav), beside nginx's WebDAV PUT, both on tmpfs: nginx never flushes a PUT, so on a disk
#      the two would not promise the same, while on tmpfs neither flushes anything (the same
#      durability: none);
#   3. a copy of a tree of FILES files (TREE_MB in all) through PATCH ?action=copy beside
#      `cp -r` (and `cp -a`, which keeps modes and times as the server's copy does).
#
#   bench/fileops/fileops_peers.sh [QUENLOW_BINARY] [SIZE_MB] [FILES] [TREE_MB] [ROUNDS]
#
# The defaults (256 MiB, 10,000 files in 100 MiB, 3 rounds) run in about a minute; the figures
# of the issue are SIZE_MB=1024 and TREE_MB=1024. Each case alternates quenlow and its peer for
# ROUNDS rounds and reports the median of each side and of the per-round ratios (quenlow's speed
# over the peer's: above 1 is faster). BENCH_DIR (default: a new folder under TMPDIR) is the
# disk of cases 1 and 3.
set -euo pipefail
cd "$(dirname "$0")/../.."
echo "$(nproc) hardware threads, load average $(cut -d' ' -f1-3 /proc/loadavg)"
QUENLOW=${1:-build/release/server/quenlow}
SIZE_MB=${2:-256}
FILES=${3:-10000}
TREE_MB=${4:-100}
ROUNDS=${5:-3}
SECS=${SECS:-4}
source bench/lib.sh
need_tools nginx wrk curl python3 "$QUENLOW"

temp_dir WORK "${BENCH_DIR:-${TMPDIR:-/tmp}}" fileops-bench
temp_dir SHM /dev/shm fileops-bench
chmod 755 "$WORK" "$SHM"

# One quenlow on root; sets QPORT and TOKEN.
quenlow_on() {
  mkdir -p "$1"
  start_quenlow "$QUENLOW" "$1" "$1.db" "$WORK/quenlow.log" >/dev/null
}

# 1. One large upload beside cp + sync.
quenlow_on "$WORK/root"
DISK_PORT=$QPORT
head -c $((SIZE_MB << 20)) /dev/urandom >"$WORK/big.bin"
cat "$WORK/big.bin" >/dev/null
upload_big() {
  rm -f "$WORK/root/big.bin"
  sync
  # -T streams the file (--data-binary would read it all into memory first).
  mb_per_s "$SIZE_MB" curl -sf -o /dev/null -X POST -H "X-Auth: $TOKEN" -T "$WORK/big.bin" \
    "http://127.0.0.1:$DISK_PORT/api/resources/big.bin"
}
copy_and_sync() {
  cp "$WORK/big.bin" "$WORK/copy.bin"
  sync
}
cp_big() {
  rm -f "$WORK/copy.bin"
  sync
  mb_per_s "$SIZE_MB" copy_and_sync
}
put_big() {
  sync
  mb_per_s "$SIZE_MB" curl -sf -o /dev/null -X PUT -H "X-Auth: $TOKEN" -T "$WORK/big.bin" \
    "http://127.0.0.1:$DISK_PORT/api/resources/big.bin"
}
dd_big() {
  sync
  mb_per_s "$SIZE_MB" dd if="$WORK/big.bin" of="$WORK/copy.bin" bs=1M conv=fsync status=none
}
for _ in $(seq "$ROUNDS"); do
  # upload_big leaves big.bin for put_big to replace, cp_big copy.bin for dd_big.
  echo "$(upload_big) $(cp_big) $(put_big) $(dd_big)"
done >"$WORK/big.txt"
read -r q_big c_big r_big < <(cut -d' ' -f1,2 "$WORK/big.txt" | medians)
read -r q_put d_put r_put < <(cut -d' ' -f3,4 "$WORK/big.txt" | medians)
rm -f "$WORK/copy.bin" "$WORK/root/big.bin"

# 2. Small uploads over 16 connections, beside nginx's WebDAV PUT, on tmpfs.
quenlow_on "$SHM/root"
SHM_PORT=$QPORT
SHM_TOKEN=$TOKEN
TOKEN=$(curl -s -X POST "http://127.0.0.1:$DISK_PORT/api/login" \
  -d '{"username":"admin","password":"bench-password"}')
NPORT=$(free_port)
mkdir -p "$SHM/dav"
chmod 777 "$SHM/dav"
start_nginx "$SHM/nginx" "$SHM/dav/.tmp" >/dev/null 2>&1 <<CONF
  server {
    listen 127.0.0.1:$NPORT;
    root $SHM/dav;
    dav_methods PUT;
    create_full_put_path on;
    client_max_body_size 0;
  }
CONF
wait_reply "http://127.0.0.1:$NPORT/"
head -c 4096 /dev/urandom >"$WORK/small.bin"
# Each request a new name: a counter per wrk thread, the thread's own prefix.
cat >"$WORK/put.lua" <<'LUA'
-- prefix is set in each thread's own state by setup.
local counter = 0
local body
function setup(thread)
  thread:set("prefix", tostring(math.random(1, 1e9)))
end
function init(args)
  local f = io.open(args[1], "rb")
  body = f:read("*a")
  f:close()
  method = args[2]
  base = args[3]
end
function request()
  counter = counter + 1
  return wrk.format(method, base .. prefix .. "-" .. counter, nil, body)
end
LUA
# A folder of its own per run (wrk's random prefixes repeat from run to run): PREFIX and a time.
new_dir() { echo "$1$(date +%s%N)/"; }
small_rate() {
  local port=$1 method=$2 dir=$3
  shift 3
  wrk -t4 -c16 -d"${SECS}s" -s "$WORK/put.lua" "$@" "http://127.0.0.1:$port/" -- \
    "$WORK/small.bin" "$method" "$dir" | tee -a "$WORK/wrk.log" |
    awk '/^Requests\/sec/ {print $2}'
}
quenlow_small() {
  small_rate "$SHM_PORT" POST "$(new_dir /api/resources/up)" -H "X-Auth: $SHM_TOKEN"
}
# WebDAV PUT, nginx's own method (a new file's folder must exist there: MKCOL first).
quenlow_dav_small() {
  local dir
  dir=$(new_dir /dav/up)
  curl -sf -o /dev/null -X MKCOL -H "X-Auth: $SHM_TOKEN" "http://127.0.0.1:$SHM_PORT$dir"
  small_rate "$SHM_PORT" PUT "$dir" -H "X-Auth: $SHM_TOKEN"
}
nginx_small() { small_rate "$NPORT" PUT "$(new_dir /up)"; }
for _ in $(seq "$ROUNDS"); do
  echo "$(quenlow_small) $(nginx_small) $(quenlow_dav_small)"
done >"$WORK/small.txt"
read -r q_small n_small r_small < <(cut -d' ' -f1,2 "$WORK/small.txt" | medians)
read -r q_dav _ r_dav < <(awk '{print $3, $2}' "$WORK/small.txt" | medians)
# Every upload made a file (wrk counts non-2xx replies; none should appear).
if grep -q "Non-2xx" "$WORK/wrk.log"; then echo "warning: some uploads failed" >&2; fi

# 3. A tree copy beside cp -r and cp -a.
per_file=$(((TREE_MB << 20) / FILES))
python3 - "$WORK/root/tree" "$FILES" "$per_file" <<'PY'
import os, sys
root, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
block = os.urandom(size)
for i in range(count):
    d = os.path.join(root, "d%03d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.bin" % i), "wb") as f:
        f.write(block)
PY
sync
timed() {
  # Earlier rounds' dirty pages are written out first, outside the time measured.
  sync
  mb_per_s "$TREE_MB" "$@"
}
copy_api() {
  curl -sf -o /dev/null -X PATCH -H "X-Auth: $TOKEN" \
    "http://127.0.0.1:$DISK_PORT/api/resources/tree?action=copy&destination=%2Fcopy-api"
}
tree_round() {
  local q c a
  q=$(timed copy_api)
  c=$(timed cp -r "$WORK/root/tree" "$WORK/copy-cp")
  a=$(timed cp -a "$WORK/root/tree" "$WORK/copy-cpa")
  rm -rf "$WORK/root/copy-api" "$WORK/copy-cp" "$WORK/copy-cpa"
  echo "$q $c $a"
}
for _ in $(seq "$ROUNDS"); do tree_round; done >"$WORK/tree.txt"
read -r q_tree c_tree r_tree < <(cut -d' ' -f1,2 "$WORK/tree.txt" | medians)
read -r _ a_tree ra_tree < <(cut -d' ' -f1,3 "$WORK/tree.txt" | medians)

printf '%-44s %12s %12s %8s\n' case quenlow peer ratio
printf '%-44s %9s/s %9s/s %8s\n' "upload ${SIZE_MB} MiB (MiB), peer cp+sync" \
  "$q_big" "$c_big" "$r_big"
printf '%-44s %9s/s %9s/s %8s\n' "PUT ${SIZE_MB} MiB over it (MiB), dd conv=fsync" \
  "$q_put" "$d_put" "$r_put"
printf '%-44s %11s %11s %8s\n' "4 KiB uploads, 16 conns (req/s), nginx PUT" \
  "$q_small" "$n_small" "$r_small"
printf '%-44s %11s %11s %8s\n' "4 KiB WebDAV PUT, 16 conns (req/s), nginx PUT" \
  "$q_dav" "$n_small" "$r_dav"
printf '%-44s %9s/s %9s/s %8s\n' "copy ${FILES} files, ${TREE_MB} MiB (MiB), cp -r" \
  "$q_tree" "$c_tree" "$r_tree"
printf '%-44s %9s/s %9s/s %8s\n' "copy ${FILES} files, ${TREE_MB} MiB (MiB), cp -a" \
  "$q_tree" "$a_tree" "$ra_tree"
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
