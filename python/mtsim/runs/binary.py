"""The one rule that finds the simulator, for every command, the API, the
sweep and the fit: an explicit path, else ``$MTSIM_BIN``, else ``mtsim`` on
the path, else the build of the source tree this package sits in
(``build/release/mtsim`` beside ``python/``, only in a checkout)."""

import os
import shutil
from pathlib import Path
from typing import List, Optional


class BinaryNotFound(RuntimeError):
    """No simulator was found; the message lists what was tried."""


def tree_build() -> Path:
    """Where a checkout's release build puts the simulator."""
    return Path(__file__).resolve().parents[3] / "build" / "release" / "mtsim"


def _executable(path) -> bool:
    return os.path.isfile(path) and os.access(path, os.X_OK)


def find_binary(explicit: Optional[str] = None) -> str:
    """The absolute path of the simulator.  ``explicit`` (a command's
    ``--mtsim``, a sweep's ``mtsim:``) and ``$MTSIM_BIN`` are taken as given
    and refused when they are not an executable file, rather than passed
    over for another simulator."""
    for what, given in (("the given path", explicit), ("MTSIM_BIN", os.environ.get("MTSIM_BIN"))):
        if given:
            if _executable(given):
                return os.path.abspath(given)
            label = f"MTSIM_BIN={given}" if what == "MTSIM_BIN" else given
            raise BinaryNotFound(f"{label} is not an executable file")
    tried: List[str] = ["an explicit path (none given)", "MTSIM_BIN (not set)"]
    on_path = shutil.which("mtsim")
    if on_path:
        return os.path.abspath(on_path)
    tried.append("mtsim on PATH (none)")
    tree = tree_build()
    if _executable(tree):
        return str(tree)
    tried.append(f"{tree} (none)")
    raise BinaryNotFound("no simulator found; tried " + ", ".join(tried) +
                         ": give its path (--mtsim), set MTSIM_BIN, or put mtsim on the path")
