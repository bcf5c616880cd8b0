"""The SDK's own error kinds. Argument and lookup errors are Python's TypeError, ValueError and KeyError.

    VelmoraError                 a failure of the SDK's own operations
      StoreLockedError           another process writes the store (`pid`, the holder's process id)
      InterruptionError          a workflow stopped at a safe point by request_interruption()
      NetworkError               a failed network transfer
        HttpError                a failed HTTP exchange of the signed client (`status`, 0 for a transport failure)
    DataWarning (a UserWarning)  a store workflow's data warning, issued with warnings.warn

An error raised because of a lower-level failure carries that failure as __cause__: a NetworkError of a
download its HttpError, an HttpError of a failed connection a ConnectionError with the transport's own
description. A failure whose message is a fixed (most often Chinese) text of the SDK carries an English
sentence as a note (PEP 678 __notes__, shown by tracebacks); str(error) is the message exactly.

Ctrl-C is no VelmoraError: a workflow that SIGINT stops raises KeyboardInterrupt (docs/python.md).
"""

from typing import Optional


class VelmoraError(Exception):
    """A failure of the SDK's own operations, such as an unusable benchmark data package."""


class StoreLockedError(VelmoraError):
    """Another process holds the store's writer lock: `pid` is its process id (0 when it had not recorded it
    yet). Pass wait=True to wait for it instead."""

    def __init__(self, message: str, pid: int = 0) -> None:
        super().__init__(message)
        self.pid = pid


class InterruptionError(VelmoraError):
    """A workflow stopped at a safe point because request_interruption() was called while it ran; its store
    is as it was. (Not the built-in InterruptedError, which is an OSError of an interrupted system call.)"""


class NetworkError(VelmoraError):
    """A failed network transfer; the transport failure, when given, is the cause."""

    def __init__(self, message: str, cause: Optional[BaseException] = None) -> None:
        super().__init__(message)
        if cause is not None:
            self.__cause__ = cause


class HttpError(NetworkError):
    """A failed HTTP exchange of the signed client: `status` is the response status, or 0 for a transport
    failure or an answer that is not JSON. A transport failure (no connection, a time-out) has a
    ConnectionError with the transport's own description as its cause; an answer that is not JSON has the
    parser's error."""

    def __init__(self, message: str, status: int = 0, cause: Optional[BaseException] = None) -> None:
        super().__init__(message, cause)
        self.status = status


class DataWarning(UserWarning):
    """Something a store workflow could not use of the factor service's answers (a factor without a usable
    row, rows dropped because a date or value did not parse, repeated rows, an empty dataset or benchmark
    series). Issued with warnings.warn beside the same entry in the workflow's "warnings" list; pass
    strict=True to refuse the write instead."""
