"""A second writer of a store, as a process of its own: builds [start, end] into the store with the given
factor database, and holds the store's writer lock in its first factor read until a line arrives on stdin.
It prints "holding" once it holds the lock.

    python3 second_writer.py DB STORE START END
"""

import sys

from velmora import singleton
from velmora.backtest import build_into_store
from velmora.sqlite_factor_service import SqliteFactorService


class HoldingService:
    def __init__(self, db: str) -> None:
        self.inner = SqliteFactorService(db)
        self.held = False

    def get_factors(self, *, factor, start_date, end_date):
        if not self.held:
            self.held = True
            print("holding", flush=True)
            sys.stdin.readline()
        return self.inner.get_factors(factor=factor, start_date=start_date, end_date=end_date)

    def get_index_daily(self, *, order_book_ids, start_date, end_date):
        return self.inner.get_index_daily(order_book_ids=order_book_ids, start_date=start_date, end_date=end_date)


if __name__ == "__main__":
    db, store, start, end = sys.argv[1:5]
    singleton.set_instance(HoldingService(db))
    build_into_store(store, start, end)
