"""Waiting in a way Ctrl-C interrupts.

Python runs its signal handlers (Ctrl-C's KeyboardInterrupt) only between
calls into the library, so no call blocks for long in the thread that
waits: stream reads wait in slices of at most SLICE_MS, a restart wait asks
the progress callback (which Python code, and so the handler, runs in; see
Waiter), and the other requests that may wait run on a thread of their own
while the caller's thread waits for it (see interruptible).
"""
from __future__ import annotations

import signal
import threading
from collections.abc import Callable
from typing import Any, TypeVar

from . import _native
from ._calls import check

SLICE_MS = 100

PHASES = {_native.PHASE_VERIFYING: "verifying", _native.PHASE_LEAVING: "leaving",
          _native.PHASE_RETURNING: "returning"}

# A progress callback: the phase ("verifying", "leaving", "returning") and
# the seconds waited so far; returning True cancels the wait.
Progress = Callable[[str, float], "bool | None"]

_T = TypeVar("_T")


def interruptible(call: Callable[[], _T]) -> _T:
    """call() on a thread of its own, waited for in a way Ctrl-C interrupts.
    Interrupted, the call still runs to its end (a request's own timeout)
    and holds the unit's lock until then; its result is dropped."""
    outcome: list[tuple[bool, Any]] = []

    def run() -> None:
        try:
            outcome.append((True, call()))
        except BaseException as e:  # handed to the waiting thread
            outcome.append((False, e))

    thread = threading.Thread(target=run, name="vorl-request", daemon=True)
    thread.start()
    # In slices: a signal delivered to another thread of the process does
    # not wake a join that waits without a limit.
    while thread.is_alive():
        thread.join(SLICE_MS / 1000)
    ok, value = outcome[0]
    if not ok:
        raise value
    result: _T = value
    return result


class Waiter:
    """The progress callback of a restart wait: reports to the caller's
    function and cancels the wait when it asks to or raises (raised again
    once the library has returned), or when Ctrl-C came meanwhile. Python
    would raise Ctrl-C's KeyboardInterrupt as the callback is entered, where
    nothing can catch it, so during the wait a handler of ours only notes it
    (in the main thread, where the default handler is in place); the
    KeyboardInterrupt is raised after the library has returned."""

    def __init__(self, progress: Progress | None) -> None:
        self.progress = progress
        self.raised: BaseException | None = None
        self.interrupted = False
        self.callback = _native.PROGRESS(self._call)
        self._previous: Any = None

    def _call(self, _user: Any, phase: int, waited_ms: int) -> int:
        if self.interrupted or self.raised is not None:
            return 1
        try:
            if self.progress is not None:
                name = PHASES.get(phase, str(phase))
                return 1 if self.progress(name, waited_ms / 1000) else 0
            return 0
        except BaseException as e:
            self.raised = e
            return 1

    def _note_interrupt(self, *_: Any) -> None:
        self.interrupted = True

    def __enter__(self) -> Waiter:
        if threading.current_thread() is threading.main_thread() and \
                signal.getsignal(signal.SIGINT) is signal.default_int_handler:
            self._previous = signal.signal(signal.SIGINT, self._note_interrupt)
        return self

    def __exit__(self, *_: object) -> None:
        if self._previous is not None:
            signal.signal(signal.SIGINT, self._previous)
            self._previous = None

    def check(self, status: int) -> None:
        if self.interrupted:
            raise KeyboardInterrupt
        if self.raised is not None:
            raise self.raised
        check(status)
