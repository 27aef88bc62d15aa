#!/usr/bin/env bash
# Compares archive_bench with the command-line archivers on one generated tree (about 1 GiB,
# 10,000 files), each writing into a discarding sink:
#   zip     beside  zip -qr - DIR
#   tar.gz  beside  tar -cf - DIR | pigz -6 -p N   (N threads for both)
#   tar     beside  tar -cf - DIR
# usage: bench/archive/compare.sh [BUILD_DIR] [TREE_DIR] [THREADS]
# BUILD_DIR must have been configured with -DQUENLOW_BENCH=ON (default build/archive-bench).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${1:-$repo/build/archive-bench}
tree=${2:-/tmp/quenlow-archive-bench-tree}
threads=${3:-$(nproc)}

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

ours() {
  "$bench" --format "$1" --threads "$2" "$tree" 2>&1 >/dev/null | tail -1
}

seconds_of() { sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$1"; }
mbs() { awk -v n="$input" -v s="$1" 'BEGIN { printf "%.1f", n / 1000000 / s }'; }

echo "tree: $tree, $input bytes; threads: $threads; $(nproc) hardware threads"
printf '%-34s %10s %10s\n' "run" "seconds" "MB/s"
report() { printf '%-34s %10.2f %10s\n' "$1" "$2" "$(mbs "$2")"; }

t=$(peer "cd '$tree' && zip -qr - . | cat"); report "zip -qr -" "$t"; zip_peer=$t
for n in 1 "$threads"; do
  r=$(ours zip "$n"); s=$(seconds_of "$r"); report "archive_bench zip threads=$n" "$s"
  echo "    $r"
done
t=$(peer "tar -cf - -C '$tree' . | pigz -6 -p $threads | cat"); report "tar | pigz -6 -p $threads" "$t"
r=$(ours tar.gz "$threads"); s=$(seconds_of "$r"); report "archive_bench tar.gz threads=$threads" "$s"
echo "    $r"
t=$(peer "tar -cf - -C '$tree' . | cat"); report "tar -cf -" "$t"
r=$(ours tar 1); s=$(seconds_of "$r"); report "archive_bench tar" "$s"
echo "    $r"
# The same through a pipe, as the peer's output goes.
t=$(peer "'$bench' --format tar --threads 1 --stdout '$tree' 2>/dev/null | cat")
report "archive_bench tar --stdout | cat" "$t"
