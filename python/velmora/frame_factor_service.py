"""A factor service over pandas frames you already hold, and the import of those frames into a factor database.

    service = FrameFactorService(factors=long_frame, index_daily=quotes, members=intervals)
    velmora.singleton.set_instance(service)           # a build now reads the frames
    import_frames("my.db", factors=long_frame, ...)   # or store them, checked like `velmora-backtest import`

`factors` is a long frame (`order_book_id`, `date`, `factor`, `value`), a frame of daily bars (`order_book_id`,
`date` and one column per factor, or per column that `map` names a factor), or a dict factor name -> wide frame
(dates as the index, one column per instrument id). `index_daily` has `order_book_id`, `date` and `close`
and/or `daily_return`; `members` has `order_book_id`, `index`, `start`, `end` (an empty end: still a member),
turned into one row of `rq_index_components_new_<index>` = 1 per trading day (a date of `Close`).

Both take the frames as arrays into the library's import, whose row checks are those of
`velmora-backtest import` (velmora.backtest._prepare.import_files): a date or value that does not parse, an
unknown factor (with the closest name), a missing column, an id without an exchange suffix, a price of zero or
below, a repeated row with another value, ... A problem names the frame ("factors", "factors[Close]" for the
dict's Close frame, "index_daily", "members"), its row counted from 1 (0 for the frame as a whole) and column.
The options are the import's: map, id_column, date_column, date_format, dividend_per_share, split_as_ratio,
skip_bad, dry_run.

FrameFactorService answers what SqliteFactorService answers on the database imported from the same frames:
it answers from such a database, private to it, in a temporary directory removed with the service. Frames with
any problem are refused (velmora.exceptions.DataWarningsError, `.warnings`: each problem with how many cells
have it and the first of them), as the import writes nothing then; with skip_bad=True the rows without a
problem are kept and each problem is issued as a velmora.exceptions.DataWarning. What the import converted
or left out (empty cells, suspension flags of 0, text industry codes numbered) is issued as a DataWarning too.
"""

from __future__ import annotations

import os
import warnings
from typing import Any, Mapping, Optional, Union

import numpy as np
import numpy.typing as npt
import pandas as pd

from velmora.backtest import _prepare
from velmora.exceptions import DataWarning

FactorFrames = Union[pd.DataFrame, Mapping[str, pd.DataFrame]]
# A column's cells as the library takes them: numbers, texts, or (codes, distinct texts).
Cells = Union[npt.NDArray[Any], tuple[npt.NDArray[np.int32], npt.NDArray[Any]]]


def _cells(values: Union[pd.Series, pd.Index]) -> npt.NDArray[Any]:
    """A column as the import takes it: numbers as float64 (NaN: empty), dates as "YYYY-MM-DD" texts, anything
    else as texts (None: empty)."""
    if pd.api.types.is_datetime64_any_dtype(values.dtype):
        days = np.asarray(values.to_numpy(dtype="datetime64[ns]"), dtype="datetime64[D]")
        return np.datetime_as_string(days, unit="D").astype(object)
    if _numeric(values):
        return np.asarray(values.to_numpy(dtype="float64", na_value=np.nan))
    if pd.api.types.is_object_dtype(values.dtype) and not values.hasnans:
        return np.asarray(values.to_numpy(dtype=object))  # the frame's own cells, not copied
    return np.asarray(values.to_numpy(dtype=object, na_value=None))


def _numeric(values: Union[pd.Series, pd.Index]) -> bool:
    return pd.api.types.is_bool_dtype(values.dtype) or (pd.api.types.is_numeric_dtype(values.dtype)
                                                        and not pd.api.types.is_object_dtype(values.dtype))


def _coded(values: pd.Series) -> Cells:
    """A column as the library takes it without a text made per row: a categorical or a column of dates as int32
    codes (-1: empty) into its distinct values, those as _cells makes them; numbers as numbers; any other column
    as objects, which the library codes by their identity."""
    if isinstance(values.dtype, pd.CategoricalDtype):
        if _numeric(values.cat.categories):  # numbers stay numbers, read as the same numbers uncoded are
            return np.asarray(values.to_numpy(dtype="float64", na_value=np.nan))
        codes, distinct = values.cat.codes.to_numpy(), pd.Index(values.cat.categories)
    elif pd.api.types.is_datetime64_any_dtype(values.dtype):
        codes, uniques = pd.factorize(values)
        distinct = pd.Index(uniques)
    else:
        return _cells(values)
    return np.ascontiguousarray(codes, dtype=np.int32), _cells(distinct).astype(object)


def _columns(frame: pd.DataFrame) -> list[tuple[str, Cells]]:
    if not isinstance(frame.index, pd.RangeIndex):
        frame = frame.reset_index()
    return [(str(name), _cells(frame[name]) if _numeric(frame[name]) else _coded(frame[name]))
            for name in frame.columns]


def _frames(factors: Optional[FactorFrames], index_daily: Optional[pd.DataFrame], members: Optional[pd.DataFrame],
            date_column: str) -> list[tuple[str, str, str, list[tuple[str, Cells]]]]:
    """The frames as the library's import takes them: (name, layout, factor, columns)."""
    frames = []
    if isinstance(factors, pd.DataFrame):
        layout = "long" if {"factor", "factor_name"} & set(map(str, factors.columns)) else "bars"
        frames.append(("factors", layout, "", _columns(factors)))
    elif factors is not None:
        for name, wide in factors.items():
            columns: list[tuple[str, Cells]] = [(date_column, _cells(wide.index))]
            dtypes = set(wide.dtypes)
            if all(pd.api.types.is_numeric_dtype(dtype) and not pd.api.types.is_object_dtype(dtype)
                   for dtype in dtypes):
                # One conversion of the whole frame (none for float64 cells, NaN: empty), each instrument's
                # cells a contiguous row of its transpose: a view when pandas holds the frame by instrument.
                cells = (wide.to_numpy() if dtypes <= {np.dtype("float64")}
                         else wide.to_numpy(dtype="float64", na_value=np.nan))
                by_instrument = np.ascontiguousarray(cells.T)
                columns += [(str(id_), by_instrument[position]) for position, id_ in enumerate(wide.columns)]
            else:
                columns += [(str(id_), _cells(wide.iloc[:, position])) for position, id_ in enumerate(wide.columns)]
            frames.append((f"factors[{name}]", "wide", str(name), columns))
    if index_daily is not None:
        frames.append(("index_daily", "index", "", _columns(index_daily)))
    if members is not None:
        frames.append(("members", "members", "", _columns(members)))
    return frames


class FrameFactorService(_prepare.FrameFactorService):
    """A factor service answering from pandas frames (see the module's description). `report` is the import's
    report as import_frames answers it; `database` the private database's path."""

    def __init__(self, factors: Optional[FactorFrames] = None, index_daily: Optional[pd.DataFrame] = None,
                 members: Optional[pd.DataFrame] = None, **options: Any) -> None:
        super().__init__(_frames(factors, index_daily, members, options.get("date_column", "date")), **options)
        # Issued here, where the user's frames were given: their own code is one frame up.
        for warning in self.report["warnings"]:
            warnings.warn(warning["message"], DataWarning, stacklevel=2)


def import_frames(database: Union[str, os.PathLike[str]], factors: Optional[FactorFrames] = None,
                  index_daily: Optional[pd.DataFrame] = None, members: Optional[pd.DataFrame] = None,
                  **options: Any) -> dict[str, Any]:
    """Imports the frames into the factor database with the checks of `velmora-backtest import` and answers its
    report (the dict of velmora.backtest._prepare.import_files, with "warnings": the problems by kind, each
    with its count and first example, and the notes). With any problem nothing is written unless skip_bad."""
    frames = _frames(factors, index_daily, members, options.get("date_column", "date"))
    return _prepare.import_frames(database, frames, **options)
