"""The SDK's own error kinds. Argument and lookup errors are Python's TypeError, ValueError and KeyError.

    VelmoraError                 a failure of the SDK's own operations
      DataWarningsError          a strict workflow refused to write (`warnings`, every data warning as a dict)
      StoreCheckError            a strict update refused rows its check found in error (`findings`, `summary`)
      EmptyBuildError            a build without any date refused over a store that holds data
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

from typing import Any, Optional, Sequence


class VelmoraError(Exception):
    """A failure of the SDK's own operations, such as an unusable benchmark data package."""


class DataWarningsError(VelmoraError):
    """A strict workflow (strict=True), or frames with problems, refused to write because of data warnings:
    `warnings` holds every one of them, each as the dict of a result's "warnings" list ({"kind", "subject",
    "message"}). The store (or factor database) is as it was."""

    def __init__(self, message: str, warnings: Sequence[dict[str, str]] = ()) -> None:
        super().__init__(message)
        self.warnings = list(warnings)


class StoreCheckError(VelmoraError):
    """A strict update refused to make its new rows the store's because their check found errors: `findings`
    holds the check's findings as dicts (rule, severity, date, instrument, subject, values, event,
    explanation) and `summary` its summary. The store is as it was."""

    def __init__(self, message: str, findings: Sequence[dict[str, Any]] = (),
                 summary: Optional[dict[str, Any]] = None) -> None:
        super().__init__(message)
        self.findings = list(findings)
        self.summary = dict(summary or {})


class EmptyBuildError(VelmoraError):
    """A build without any date (no Close rows in the range) refused over a store that holds data; pass
    allow_empty=True to write it all the same. The store is as it was."""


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
    series). Issued with warnings.warn before the workflow writes, beside the same entry in its "warnings"
    list: a filter that raises (warnings.simplefilter("error", DataWarning)) stops the workflow with the store
    as it was. Pass strict=True to refuse the write with a DataWarningsError holding all of them instead."""
