#!/usr/bin/env bash
# The store check and the report against the floor of reading the store's files once. Builds a store from a
# sample database of the given size, warms the page cache with `cat` of every file to /dev/null, then times
# (best of REPEATS) that `cat` again, `velmora-backtest check` and `velmora-backtest report`, and prints the
# check's ratio to the read, the report's time and its size.
# Usage: bench/run_check.sh [M|L] [preset]   (default: M, dev; REPEATS=3)
set -euo pipefail
cd "$(dirname "$0")/.."
size="${1:-M}"
preset="${2:-dev}"
repeats="${REPEATS:-3}"
case "$size" in
  M) instruments=3000 days=1000 ;;
  L) instruments=6000 days=2430 ;;
  *) echo "size must be M or L" >&2; exit 2 ;;
esac

cmake --build --preset "$preset" --target velmora-backtest >/dev/null
tool="build/$preset/tools/velmora-backtest/velmora-backtest"
mkdir -p bench/data
db="bench/data/$size.db"
store="bench/data/check-store-$size"
[ -f "$db" ] || "$tool" sample --db "$db" --instruments "$instruments" --days "$days" --seed 1 >/dev/null
[ -f "$store/metadata.pkl" ] || "$tool" build --db "$db" --start 20000101 --end 20991231 --store "$store" --quiet

best() {  # best wall time in seconds of `repeats` runs of the command
  local best_time=""
  for _ in $(seq "$repeats"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    best_time=$(echo "$start $end ${best_time:-}" | awk '{t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3}')
  done
  echo "$best_time"
}

cat "$store"/* >/dev/null
read_time=$(best sh -c "cat '$store'/* >/dev/null")
check_time=$(best "$tool" check --store "$store")
report_time=$(best "$tool" report --store "$store" --out "bench/data/report-$size.html")
bytes=$(du -sb "$store" | cut -f1)
report_bytes=$(stat -c %s "bench/data/report-$size.html")
summary=$("$tool" check --store "$store" | head -1 || true)
echo "size $size: store $bytes bytes; $summary"
awk -v r="$read_time" -v c="$check_time" -v p="$report_time" -v b="$report_bytes" 'BEGIN {
  printf "cat of the files %.3f s, check %.3f s (%.2fx the read), report %.3f s, %d bytes\n", r, c, c / r, p, b }'
