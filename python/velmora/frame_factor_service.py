"""A factor service over pandas frames you already hold, and the import of those frames into a factor database.

    service = FrameFactorService(factors=long_frame, index_daily=quotes, members=intervals)
    velmora.singleton.set_instance(service)           # a build now reads the frames
    import_frames("my.db", factors=long_frame, ...)   # or store them, checked like `velmora-backtest import`

`factors` is a long frame (`order_book_id`, `date`, `factor`, `value`) or a dict factor name -> wide frame
(dates as the index, one column per instrument id). `index_daily` has `order_book_id`, `date` and `close`
and/or `daily_return`; `members` has `order_book_id`, `index`, `start`, `end` (an empty end: still a member),
expanded to one row of `rq_index_components_new_<index>` = 1 per trading day (a date of `Close`).

The service answers what a database imported from the same frames answers: the rows ordered by factor, then
date, then the frames' order; a value repeated for the same instrument, date and factor answered once; empty
values and suspension flags of 0 left out (with a warning saying how many).
"""

from __future__ import annotations

import os
import tempfile
import warnings
from typing import Any, Mapping, Optional, Union

import pandas as pd

from velmora.backtest import _prepare

MEMBERSHIP_PREFIX = "rq_index_components_new_"
FactorFrames = Union[pd.DataFrame, Mapping[str, pd.DataFrame]]


def _dashed(dates: pd.Series) -> pd.Series:
    """Dates as "YYYY-MM-DD" texts, from datetimes or from YYYYMMDD, YYYY-MM-DD or YYYY/MM/DD texts or integers."""
    if pd.api.types.is_datetime64_any_dtype(dates):
        return dates.dt.strftime("%Y-%m-%d")
    texts = dates.astype(str).str.strip().str.replace("/", "-", regex=False)
    compact = texts.str.fullmatch(r"\d{8}")
    texts = texts.where(~compact, texts.str[:4] + "-" + texts.str[4:6] + "-" + texts.str[6:])
    parsed = pd.to_datetime(texts, format="%Y-%m-%d", errors="coerce")
    if parsed.isna().any():
        bad = dates[parsed.isna()].iloc[0]
        raise ValueError(f"not a date (YYYYMMDD, YYYY-MM-DD or YYYY/MM/DD): {bad!r}")
    return parsed.dt.strftime("%Y-%m-%d")


def _long_rows(factors: Optional[FactorFrames]) -> pd.DataFrame:
    columns = ["order_book_id", "date", "factor", "value"]
    if factors is None:
        return pd.DataFrame(columns=columns)
    if isinstance(factors, pd.DataFrame):
        rows = factors.rename(columns={"factor_name": "factor"})[columns].copy()
    else:
        pieces = []
        for name, wide in factors.items():
            stacked = wide.rename_axis(index="date", columns="order_book_id").stack(dropna=False)
            piece = stacked.rename("value").reset_index()
            piece["factor"] = name
            pieces.append(piece[columns])
        rows = pd.concat(pieces, ignore_index=True) if pieces else pd.DataFrame(columns=columns)
    rows["order_book_id"] = rows["order_book_id"].astype(str)
    rows["date"] = _dashed(rows["date"])
    rows["value"] = pd.to_numeric(rows["value"], errors="coerce")
    return rows.reset_index(drop=True)


def _member_rows(members: pd.DataFrame, trading_days: list[str]) -> pd.DataFrame:
    days = pd.Series(sorted(trading_days), dtype=object)
    starts = _dashed(members["start"])
    ends = members["end"].where(members["end"].notna() & (members["end"].astype(str).str.strip() != ""))
    pieces = []
    for position in range(len(members)):
        start = starts.iloc[position]
        end = ends.iloc[position]
        end_text = None if pd.isna(end) else _dashed(pd.Series([end])).iloc[0]
        selected = days[(days >= start) & ((days <= end_text) if end_text else True)]
        pieces.append(pd.DataFrame({"order_book_id": str(members["order_book_id"].iloc[position]),
                                    "date": selected.values,
                                    "factor": MEMBERSHIP_PREFIX + str(members["index"].iloc[position]),
                                    "value": 1.0}))
    if not pieces:
        return pd.DataFrame(columns=["order_book_id", "date", "factor", "value"])
    return pd.concat(pieces, ignore_index=True)


def _index_rows(index_daily: Optional[pd.DataFrame]) -> pd.DataFrame:
    if index_daily is None:
        return pd.DataFrame(columns=["order_book_id", "date", "close", "daily_return"])
    rows = index_daily.copy()
    for column in ("close", "daily_return"):
        rows[column] = pd.to_numeric(rows[column], errors="coerce") if column in rows else float("nan")
    rows = rows[["order_book_id", "date", "close", "daily_return"]].reset_index(drop=True)
    rows["order_book_id"] = rows["order_book_id"].astype(str)
    rows["date"] = _dashed(rows["date"])
    # A missing daily return comes from consecutive closes of one index, as the import computes it.
    ordered = rows.sort_values(["order_book_id", "date"], kind="stable")
    computed = ordered.groupby("order_book_id")["close"].transform(lambda c: c / c.shift(1) - 1)
    rows["daily_return"] = rows["daily_return"].fillna(computed)
    return rows


class FrameFactorService:
    """A factor service answering from pandas frames (see the module's description)."""

    def __init__(self, factors: Optional[FactorFrames] = None, index_daily: Optional[pd.DataFrame] = None,
                 members: Optional[pd.DataFrame] = None) -> None:
        rows = _long_rows(factors)
        empty = rows["value"].isna()
        unsuspended = (rows["factor"] == "rq_is_suspended") & (rows["value"] == 0)
        if empty.any():
            warnings.warn(f"{int(empty.sum())} empty or NaN values hold no value and are left out", stacklevel=2)
        if unsuspended.any():
            warnings.warn(f"{int(unsuspended.sum())} rq_is_suspended rows of 0 left out: the flag is answered on "
                          "suspended days only", stacklevel=2)
        rows = rows[~empty & ~unsuspended]
        if members is not None:
            trading_days = rows.loc[rows["factor"] == "Close", "date"].unique().tolist()
            rows = pd.concat([rows, _member_rows(members, trading_days)], ignore_index=True)
        rows = rows.drop_duplicates(["order_book_id", "date", "factor", "value"], keep="first")
        self._factors = rows.sort_values(["factor", "date"], kind="stable").reset_index(drop=True)
        self._index = _index_rows(index_daily)

    @staticmethod
    def _in_range(rows: pd.DataFrame, start: Optional[str], end: Optional[str]) -> pd.DataFrame:
        if start is not None:
            rows = rows[rows["date"] >= _dashed(pd.Series([start])).iloc[0]]
        if end is not None:
            rows = rows[rows["date"] <= _dashed(pd.Series([end])).iloc[0]]
        return rows

    def get_factors(self, factor: Union[str, list[str]], start_date: Optional[str] = None,
                    end_date: Optional[str] = None) -> Optional[pd.DataFrame]:
        names = [factor] if isinstance(factor, str) else list(factor)
        rows = self._in_range(self._factors[self._factors["factor"].isin(names)], start_date, end_date)
        return None if rows.empty else rows.reset_index(drop=True)

    def get_index_daily(self, order_book_ids: list[str], start_date: Optional[str] = None,
                        end_date: Optional[str] = None) -> Optional[pd.DataFrame]:
        rows = self._in_range(self._index[self._index["order_book_id"].isin(order_book_ids)], start_date, end_date)
        return None if rows.empty else rows.reset_index(drop=True)


def import_frames(database: Union[str, os.PathLike[str]], factors: Optional[FactorFrames] = None,
                  index_daily: Optional[pd.DataFrame] = None, members: Optional[pd.DataFrame] = None,
                  **options: Any) -> dict[str, Any]:
    """Imports the frames into the factor database with the checks of `velmora-backtest import` (the options of
    velmora.backtest._prepare.import_files: skip_bad, dry_run, map, dividend_per_share, ...). A problem names
    the frame ("factors", "index_daily", "members") and its row, counted from 1 (a dict of wide frames is
    counted in its long form: frame by frame, row by row, column by column)."""
    with tempfile.TemporaryDirectory(prefix="velmora-frames-") as work:
        inputs, frames = [], {}
        if factors is not None:
            rows = _long_rows(factors)
            rows["value"] = rows["value"].map(repr)
            frames["factors"] = (rows, "long")
        if index_daily is not None:
            frames["index_daily"] = (index_daily, "index")
        if members is not None:
            frames["members"] = (members, "members")
        for name, (frame, layout) in frames.items():
            path = os.path.join(work, name + ".csv")
            frame.to_csv(path, index=False)
            inputs.append(path)
        layouts = {frames[name][1] for name in frames}
        report = _prepare.import_files(database, inputs, layout="auto" if len(layouts) != 1 else layouts.pop(),
                                       **options)
        for problem in report["problems"]:
            problem["file"] = os.path.splitext(os.path.basename(problem["file"]))[0]
            problem["line"] = problem["line"] - 1
        for file in report["files"]:
            file["path"] = os.path.splitext(os.path.basename(file["path"]))[0]
        return report
