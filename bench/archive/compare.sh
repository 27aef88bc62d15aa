#!/usr/bin/env bash
# Compares archive_bench with the command-line archivers on one generated tree (about 1 GiB,
# 10,000 files), both sides writing to standard output through the same `| cat` into a
# discarding sink:
#   zip     beside  zip -qr - DIR
#   tar.gz  beside  tar -cf - DIR | pigz -6 -p N   (N threads for both)
#   tar     beside  tar -cf - DIR
# A shared machine's speed drifts, so each case runs ROUNDS rounds that alternate between the two
# sides and reports the median seconds of each and the median of the per-round ratios (peer
# seconds over ours: above 1 means faster than the peer), with the load average.
# usage: bench/archive/compare.sh [BUILD_DIR] [TREE_DIR] [THREADS] [ROUNDS]
# BUILD_DIR must have been configured with -DQUENLOW_BENCH=ON (default build/archive-bench).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${1:-$repo/build/archive-bench}
tree=${2:-/tmp/quenlow-archive-bench-tree}
threads=${3:-$(nproc)}
rounds=${4:-3}

if [ ! -x "$build/bench/archive/archive_bench" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENLOW_BENCH=ON >/dev/null
fi
bench="$build/bench/archive/archive_bench"
if ! cmake --build "$build" --target archive_bench >/dev/null 2>&1; then
  [ -x "$bench" ] || { echo "compare.sh: cannot build archive_bench" >&2; exit 1; }
  echo "compare.sh: build failed, using the archive_bench already built" >&2
fi

if [ ! -d "$tree" ]; then
  echo "generating $tree" >&2
  python3 "$here/gen_tree.py" "$tree"
fi
input=$(du -sb "$tree" | cut -f1)
# Warm the page cache so that every run reads from memory.
tar -cf - -C "$tree" . | cat >/dev/null

# Runs a shell pipeline and prints its wall-clock seconds. GNU tar skips reading when its output is
# /dev/null, so every peer writes through cat.
peer() {
  local start end
  start=$(date +%s.%N)
  bash -c "$1" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }' 
}

# Ours through the same pipe as the peer's output goes.
ours() { peer "'$bench' --format $1 --threads $2 --stdout '$tree' 2>/dev/null | cat"; }

mbs() { awk -v n="$input" -v s="$1" 'BEGIN { printf "%.1f", n / 1000000 / s }'; }

# One case: rounds alternating between our run and the peer's, then the medians.
compare() {
  local label=$1 peer_cmd=$2 format=$3 n=$4 o p
  for _ in $(seq "$rounds"); do
    o=$(ours "$format" "$n")
    p=$(peer "$peer_cmd")
    echo "$o $p"
  done | python3 -c '
import statistics, sys
rows = [tuple(map(float, l.split())) for l in sys.stdin if l.strip()]
o = statistics.median(r[0] for r in rows)
p = statistics.median(r[1] for r in rows)
ratio = statistics.median(r[1] / r[0] for r in rows)
print("%.2f %.2f %.2f" % (o, p, ratio))' | {
    read -r o p ratio
    printf '%-36s %9s %9s %9s %9s %7s\n' "$label" "$o" "$(mbs "$o")" "$p" "$(mbs "$p")" "$ratio"
  }
}

echo "tree: $tree, $input bytes; threads: $threads; $(nproc) hardware threads; $rounds rounds"
printf '%-36s %9s %9s %9s %9s %7s\n' "case" "ours s" "MB/s" "peer s" "MB/s" "ratio"
compare "zip, threads=1 (zip -qr -)" "cd '$tree' && zip -qr - . | cat" zip 1
compare "zip, threads=$threads (zip -qr -)" "cd '$tree' && zip -qr - . | cat" zip "$threads"
compare "tar.gz (tar | pigz -6 -p $threads)" \
  "tar -cf - -C '$tree' . | pigz -6 -p $threads | cat" tar.gz "$threads"
compare "tar (tar -cf -)" "tar -cf - -C '$tree' . | cat" tar 1
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
