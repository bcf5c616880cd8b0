#!/usr/bin/env bash
# The import of a long CSV into a new factor database against SQLite's own loader on the same file: our
# `velmora-backtest import` (every row checked, one transaction, the service's index) against `sqlite3`
# `.import --csv` into the same table followed by the same index, and optionally (PANDAS=1) the pandas route
# (read_csv in chunks, to_sql, the same index). Each is run REPEAT times (default 3) and the best wall time
# counts, as the machine may be busy with other work; prints wall and CPU times, their ratios and peak RSS.
#
# Usage: bench/import_bench.sh [INSTRUMENTS] [DAYS]   (default 3000 × 1042 × 8 factors: 25 M rows, the M size)
# PANDAS_ROWS=N runs the pandas route (and ours again, for the ratio) on the file's first N rows only, as
# pandas takes long at M. FLOOR=1 also times SQLite's own floor: the same number of rows made inside SQLite
# (no file, no parsing) inserted into the same table, then the same index. Needs the tool built (TOOL=..., default build/release), the sqlite3 CLI
# (scripts/install-deps.sh) and /usr/bin/time. REIMPORT=1 also times the same file imported again into
# the database it made (every row replacing). ADD_DAYS=N also times N more days of rows imported into that
# database against the same rows into a new one. BARS_LINES=N also times a bars file of N lines (instrument by
# instrument, six price factors a line, the days after the file's) imported into that database against the
# same file into a new one (with REIMPORT=1, also that file again into the database it made); SQLITE=0 leaves
# out the sqlite3 run. The CSVs are written once into bench/data/
# (ignored by git).
set -euo pipefail
cd "$(dirname "$0")/.."
instruments=${1:-3000}
days=${2:-1042}
tool=${TOOL:-build/release/tools/velmora-backtest/velmora-backtest}
data=bench/data
mkdir -p "$data"
csv="$data/import_${instruments}x${days}.csv"

# write_long FILE DAYS FIRST: the long rows of DAYS weekdays from the FIRST weekday on (0: 2015-01-06).
write_long() {
  echo "writing $1"
  awk -v n="$instruments" -v d="$2" -v first="$3" 'BEGIN {
    split("Close Open limit_up limit_down tick_vwap_price_925_1000 tick_vwap_price_935_1005 " \
          "rq_industry_exposure_new rq_index_components_new_000300.XSHG", f, " ")
    print "order_book_id,date,factor,value"
    t = mktime("2015 01 05 12 00 00")
    for (day = 0; day < first + d; day++) {
      do { t += 86400 } while (strftime("%u", t) > 5)
      if (day < first) continue
      date = strftime("%Y-%m-%d", t)
      for (i = 0; i < n; i++) {
        id = sprintf("%06d.%s", i, i % 2 ? "XSHG" : "XSHE")
        for (k = 1; k <= 8; k++)
          printf "%s,%s,%s,%.2f\n", id, date, f[k], k == 7 ? i % 31 + 1 : (k == 8 ? 1 : 5 + (i * 7 + day) % 300 / 10)
      }
    }
  }' > "$1"
}
# write_bars FILE DAYS FIRST: a bars file, instrument after instrument, of DAYS weekdays from the FIRST on.
write_bars() {
  echo "writing $1"
  awk -v n="$instruments" -v d="$2" -v first="$3" 'BEGIN {
    print "order_book_id,date,Close,Open,limit_up,limit_down,tick_vwap_price_925_1000,tick_vwap_price_935_1005"
    t = mktime("2015 01 05 12 00 00")
    for (day = 0; day < first + d; day++) {
      do { t += 86400 } while (strftime("%u", t) > 5)
      if (day >= first) date[day - first] = strftime("%Y-%m-%d", t)
    }
    for (i = 0; i < n; i++) {
      id = sprintf("%06d.%s", i, i % 2 ? "XSHG" : "XSHE")
      for (day = 0; day < d; day++) {
        p = 5 + (i * 7 + day) % 300 / 10
        printf "%s,%s,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f\n", id, date[day], p, p, p * 1.1, p * 0.9, p, p
      }
    }
  }' > "$1"
}
[ -s "$csv" ] || write_long "$csv" "$days" 0
rows=$(($(wc -l < "$csv") - 1))
echo "file: $csv, $rows rows, $(du -h "$csv" | cut -f1)"

repeat=${REPEAT:-3}

# measure NAME COMMAND...: the best wall seconds of $repeat runs (the database removed before each), with
# that run's CPU seconds and the highest peak RSS (KiB), into ${NAME}_s, ${NAME}_cpu and ${NAME}_kb.
measure() {
  local name=$1 best="" cpu="" most=0 secs user sys kb run
  shift
  for ((run = 0; run < repeat; run++)); do
    rm -f "$data/$name.db" "$data/$name.db.partial" "$data/$name.db-journal"
    # SETUP (a command) puts a database in place first, outside the time: an import into an existing one.
    [ -z "${SETUP:-}" ] || eval "$SETUP"
    sync
    /usr/bin/time -f '%e %U %S %M' -o "$data/$name.time" "$@" > /dev/null
    read -r secs user sys kb < "$data/$name.time"
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$secs
      cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }')
    fi
    [ "$kb" -gt "$most" ] && most=$kb
  done
  printf -v "${name}_s" '%s' "$best"
  printf -v "${name}_cpu" '%s' "$cpu"
  printf -v "${name}_kb" '%s' "$most"
  echo "$name: best of $repeat ${best} s wall (${cpu} s CPU), peak RSS $((most / 1024)) MiB"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else printf "n/a" }'; }

measure ours "$tool" import --db "$data/ours.db" --layout long "$csv"
cp "$data/ours.db" "$data/first.db"
# The database keeps a record of its changes (triggers, written in bulk by the import): its size beside the rows.
echo "change record: $(sqlite3 "$data/first.db" "SELECT count(*) FROM factor_changes") rows for $rows imported"
# The same table with its columns in the file's order (so that .import fills it directly), then the index.
[ "${SQLITE:-1}" = 0 ] || measure sqlite sqlite3 "$data/sqlite.db" \
  "CREATE TABLE factor_values (order_book_id TEXT, date TEXT, factor TEXT NOT NULL, value REAL);" \
  ".import --csv --skip 1 $csv factor_values" \
  "CREATE INDEX factor_values_factor_date ON factor_values(factor, date);"
[ "${SQLITE:-1}" = 0 ] || echo "ours / sqlite3 .import + index: wall $(ratio "$ours_s" "$sqlite_s"), CPU $(ratio "$ours_cpu" "$sqlite_cpu")"
if [ "${FLOOR:-0}" = 1 ]; then
  # Rows of the file's shape made by a recursive query: what any route through SQLite pays at least.
  measure floor sqlite3 "$data/floor.db" \
    "CREATE TABLE factor_values (order_book_id TEXT, date TEXT, factor TEXT NOT NULL, value REAL);" \
    "INSERT INTO factor_values WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c LIMIT $rows)
       SELECT printf('%06d.XSHG', x / 8 % $instruments), date(2457027.5 + x / ($instruments * 8)), 'Close',
              x % 300 / 10.0 FROM c;" \
    "CREATE INDEX factor_values_factor_date ON factor_values(factor, date);"
  echo "ours / SQLite's floor: wall $(ratio "$ours_s" "$floor_s"), CPU $(ratio "$ours_cpu" "$floor_cpu")"
fi
if [ "${REIMPORT:-0}" = 1 ]; then
  # Replacing costs about what inserting costs: the same file again into the database it made, every row
  # replacing its earlier self, against its first import into a new database.
  SETUP="cp $data/first.db $data/again.db" measure again "$tool" import --db "$data/again.db" --layout long "$csv"
  echo "re-import / first import: wall $(ratio "$again_s" "$ours_s")"
fi
if [ -n "${ADD_DAYS:-}" ]; then
  # Adding to an existing database costs about what a new one costs: the ADD_DAYS days after the file's,
  # imported into the database the file made, against the same rows into a new database.
  added="$data/import_${instruments}x${days}_added${ADD_DAYS}.csv"
  [ -s "$added" ] || write_long "$added" "$ADD_DAYS" "$days"
  echo "added: $added, $(($(wc -l < "$added") - 1)) rows"
  measure alone "$tool" import --db "$data/alone.db" --layout long "$added"
  SETUP="cp $data/first.db $data/onto.db" measure onto "$tool" import --db "$data/onto.db" --layout long "$added"
  echo "added to the database / into a new one: wall $(ratio "$onto_s" "$alone_s")"
fi
if [ -n "${BARS_LINES:-}" ]; then
  # A bars file of new days into an existing database costs about what it costs into a new one.
  bars_days=$(((BARS_LINES + instruments - 1) / instruments))
  bars="$data/bars_${instruments}x${bars_days}_after${days}.csv"
  [ -s "$bars" ] || write_bars "$bars" "$bars_days" "$days"
  echo "bars: $bars, $(($(wc -l < "$bars") - 1)) lines"
  measure bars_alone "$tool" import --db "$data/bars_alone.db" "$bars"
  SETUP="cp $data/first.db $data/bars_onto.db" measure bars_onto "$tool" import --db "$data/bars_onto.db" "$bars"
  echo "bars added to the database / into a new one: wall $(ratio "$bars_onto_s" "$bars_alone_s")"
  if [ "${REIMPORT:-0}" = 1 ]; then
    # The bars file again into the database it made: instrument after instrument, every row replacing.
    cp "$data/bars_alone.db" "$data/bars_first.db"
    SETUP="cp $data/bars_first.db $data/bars_again.db" measure bars_again "$tool" import --db "$data/bars_again.db" "$bars"
    echo "bars re-import / first import: wall $(ratio "$bars_again_s" "$bars_alone_s"), CPU $(ratio "$bars_again_cpu" "$bars_alone_cpu")"
  fi
fi
if [ "${PANDAS:-0}" = 1 ]; then
  small=$csv
  if [ -n "${PANDAS_ROWS:-}" ]; then
    small="$data/import_${instruments}x${days}_first${PANDAS_ROWS}.csv"
    [ -s "$small" ] || head -n $((PANDAS_ROWS + 1)) "$csv" > "$small"
    echo "pandas on the first $PANDAS_ROWS rows"
    measure small "$tool" import --db "$data/small.db" --layout long "$small"
  else
    small_s=$ours_s
  fi
  measure pandas /usr/bin/python3 -c "
import sqlite3, pandas as pd
con = sqlite3.connect('$data/pandas.db')
for chunk in pd.read_csv('$small', chunksize=1_000_000):
    chunk[['factor', 'order_book_id', 'date', 'value']].to_sql('factor_values', con, if_exists='append', index=False)
con.execute('CREATE INDEX factor_values_factor_date ON factor_values(factor, date)')
con.commit()
"
  echo "pandas / ours: wall $(ratio "$pandas_s" "$small_s")"
fi
