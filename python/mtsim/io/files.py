"""Writing a file whole or not at all."""

import os
from typing import Union


def write_atomic(path: str, data: Union[bytes, str]) -> None:
    """Write ``data`` to ``path`` through a hidden ``.NAME.part`` beside it,
    renamed over ``path`` once complete, so that a killed writer or a full
    disk leaves the previous file (or none), never a half-written one.  Text
    is written as UTF-8."""
    path = os.fspath(path)
    if isinstance(data, str):
        data = data.encode()
    folder = os.path.dirname(path)
    os.makedirs(folder or ".", exist_ok=True)
    tmp = os.path.join(folder, f".{os.path.basename(path)}.part")
    try:
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.remove(tmp)
        except OSError:
            pass
        raise
