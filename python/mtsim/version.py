"""The package's version: the repository's VERSION, which ``mtsim/VERSION``
links to in a source tree and which an install copies beside the package;
else the version the installed distribution records."""

from pathlib import Path


def _version() -> str:
    try:
        return (Path(__file__).parent / "VERSION").read_text().strip()
    except OSError:
        pass
    from importlib import metadata
    try:
        return metadata.version("mtsim")
    except metadata.PackageNotFoundError:
        return "unknown"


__version__ = _version()
