"""What every handle of the library's shares: closed on leaving a `with`
block, and when collected if nobody closed it."""
from __future__ import annotations

from typing import Any, Self


class Closing:
    _handle: Any

    def close(self) -> None:
        raise NotImplementedError

    def __enter__(self) -> Self:
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            try:
                self.close()
            except Exception:
                pass
