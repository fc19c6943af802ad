"""Output folders held by one writer at a time.

A folder's lock is an advisory lock (flock) on a file in it, taken without
waiting: a second run, fit or sweep into the folder is refused at once,
before it writes anything.  The kernel drops the lock when its holder dies,
so a killed writer never leaves a folder locked; the lock file itself stays.
"""

from __future__ import annotations

import fcntl
import os
from typing import List

__all__ = ["FolderBusy", "FolderLock", "LOCK_NAME", "clear_stale_locks"]

LOCK_NAME = ".lock"


class FolderBusy(RuntimeError):
    """Another live process holds the folder."""


class FolderLock:
    """``with FolderLock(path, what):`` holds the folder ``path`` (which must
    exist) or raises FolderBusy naming ``what`` holds it."""

    def __init__(self, directory, what: str = "another process"):
        self.path = os.path.join(os.fspath(directory), LOCK_NAME)
        self.what = what
        self._fd = None

    def acquire(self) -> "FolderLock":
        fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            raise FolderBusy(f"{os.path.dirname(self.path)} is in use by {self.what} "
                             f"(it holds {self.path}); wait for it to end, or use "
                             "another folder") from None
        except OSError:
            pass        # a file system without flock: no lock, as the simulator's own
        self._fd = fd
        return self

    @property
    def fd(self):
        """The locked file's descriptor: a child given it (``pass_fds``) keeps
        the folder held for as long as it lives."""
        return self._fd

    def release(self) -> None:
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None

    def __del__(self):
        self.release()

    def __enter__(self) -> "FolderLock":
        return self.acquire()

    def __exit__(self, *exc) -> None:
        self.release()

    @staticmethod
    def held(directory) -> bool:
        """Whether a live process holds the folder's lock now."""
        try:
            with FolderLock(directory):
                return False
        except FolderBusy:
            return True
        except FileNotFoundError:
            return False


def clear_stale_locks(locks, inside) -> List[str]:
    """Remove the lock files in the folder ``locks`` that a workflow engine
    (Snakemake: one path a line) left on files inside the folder ``inside``,
    whose lock the caller holds, so that no live writer can own them.  The
    names removed."""
    inside = os.path.join(os.path.abspath(os.fspath(inside)), "")
    try:
        names = sorted(os.listdir(locks))
    except FileNotFoundError:
        return []
    removed = []
    for name in names:
        path = os.path.join(locks, name)
        try:
            with open(path) as f:
                paths = [line for line in f.read().splitlines() if line]
        except (OSError, UnicodeDecodeError):
            continue
        if paths and all(os.path.abspath(p).startswith(inside) for p in paths):
            os.remove(path)
            removed.append(name)
    return removed
