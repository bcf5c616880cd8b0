#!/usr/bin/env bash
# The import of a long CSV into a new factor database against SQLite's own loader on the same file: our
# `velmora-backtest import` (every row checked, one transaction, the service's index) against `sqlite3`
# `.import --csv` into the same table followed by the same index, and optionally (PANDAS=1) the pandas route
# (read_csv in chunks, to_sql, the same index). Prints wall times, their ratios and peak RSS.
#
# Usage: bench/import_bench.sh [INSTRUMENTS] [DAYS]   (default 3000 × 1042 × 8 factors: 25 M rows, the M size)
# Needs the tool built (TOOL=..., default build/release), the sqlite3 CLI (scripts/install-deps.sh) and
# /usr/bin/time. The CSV is written once into bench/data/ (ignored by git).
set -euo pipefail
cd "$(dirname "$0")/.."
instruments=${1:-3000}
days=${2:-1042}
tool=${TOOL:-build/release/tools/velmora-backtest/velmora-backtest}
data=bench/data
mkdir -p "$data"
csv="$data/import_${instruments}x${days}.csv"

if [ ! -s "$csv" ]; then
  echo "writing $csv"
  awk -v n="$instruments" -v d="$days" 'BEGIN {
    split("Close Open limit_up limit_down tick_vwap_price_925_1000 tick_vwap_price_935_1005 " \
          "rq_industry_exposure_new rq_index_components_new_000300.XSHG", f, " ")
    print "order_book_id,date,factor,value"
    t = mktime("2015 01 05 12 00 00")
    for (day = 0; day < d; day++) {
      do { t += 86400 } while (strftime("%u", t) > 5)
      date = strftime("%Y-%m-%d", t)
      for (i = 0; i < n; i++) {
        id = sprintf("%06d.%s", i, i % 2 ? "XSHG" : "XSHE")
        for (k = 1; k <= 8; k++)
          printf "%s,%s,%s,%.2f\n", id, date, f[k], k == 7 ? i % 31 + 1 : (k == 8 ? 1 : 5 + (i * 7 + day) % 300 / 10)
      }
    }
  }' > "$csv"
fi
rows=$(($(wc -l < "$csv") - 1))
echo "file: $csv, $rows rows, $(du -h "$csv" | cut -f1)"

measure() {  # measure NAME COMMAND...: wall seconds and peak RSS (KiB) into ${NAME}_s and ${NAME}_kb
  local name=$1 secs kb
  shift
  /usr/bin/time -f '%e %M' -o "$data/$name.time" "$@" > /dev/null
  read -r secs kb < "$data/$name.time"
  printf -v "${name}_s" '%s' "$secs"
  printf -v "${name}_kb" '%s' "$kb"
  echo "$name: ${secs} s, peak RSS $((kb / 1024)) MiB"
}

rm -f "$data/ours.db" "$data/sqlite.db" "$data/pandas.db"
sync
measure ours "$tool" import --db "$data/ours.db" --layout long "$csv"
sync
# The same table with its columns in the file's order (so that .import fills it directly), then the index.
measure sqlite sqlite3 "$data/sqlite.db" \
  "CREATE TABLE factor_values (order_book_id TEXT, date TEXT, factor TEXT NOT NULL, value REAL);" \
  ".import --csv --skip 1 $csv factor_values" \
  "CREATE INDEX factor_values_factor_date ON factor_values(factor, date);"
echo "ours / sqlite3 .import: $(awk -v a="$ours_s" -v b="$sqlite_s" 'BEGIN { printf "%.2fx", a / b }')"
if [ "${PANDAS:-0}" = 1 ]; then
  sync
  measure pandas /usr/bin/python3 -c "
import sqlite3, sys, pandas as pd
con = sqlite3.connect('$data/pandas.db')
for chunk in pd.read_csv('$csv', chunksize=1_000_000):
    chunk[['factor', 'order_book_id', 'date', 'value']].to_sql('factor_values', con, if_exists='append', index=False)
con.execute('CREATE INDEX factor_values_factor_date ON factor_values(factor, date)')
con.commit()
"
  echo "pandas / ours: $(awk -v a="$pandas_s" -v b="$ours_s" 'BEGIN { printf "%.2fx", a / b }')"
fi
