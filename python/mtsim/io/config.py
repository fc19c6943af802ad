"""YAML files written by people (a fit's targets, a sweep's configuration),
read strictly: UTF-8 only, and a key given twice in one mapping is an error
instead of the last one silently winning."""

from __future__ import annotations

import os

import yaml

__all__ = ["ConfigFileError", "load_yaml"]


class ConfigFileError(ValueError):
    """A configuration file that cannot be read; the message starts with
    ``path:line:`` where a line is known."""

    def __init__(self, path, line, message: str):
        self.path = str(path)
        self.line = line
        where = self.path if line is None else f"{self.path}:{line}"
        super().__init__(f"{where}: {message}")


class _StrictLoader(yaml.SafeLoader):
    """SafeLoader that refuses a mapping with the same key twice."""

    def construct_mapping(self, node, deep=False):
        if isinstance(node, yaml.MappingNode):
            self.flatten_mapping(node)
            seen = {}
            for key_node, _ in node.value:
                key = self.construct_object(key_node, deep=True)
                try:
                    first = seen.get(key)
                except TypeError:           # an unhashable key: SafeLoader says so below
                    break
                if first is not None:
                    raise _Duplicate(key, key_node.start_mark.line + 1, first)
                seen[key] = key_node.start_mark.line + 1
        return super().construct_mapping(node, deep)


class _Duplicate(Exception):
    def __init__(self, key, line, first):
        super().__init__(key)
        self.key, self.line, self.first = key, line, first


def load_yaml(path):
    """The data of a YAML file.  Raises ConfigFileError naming the file and
    line for a file that cannot be read, is not UTF-8 text, is not YAML or
    repeats a key."""
    path = os.fspath(path)
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise ConfigFileError(path, None, f"cannot read it ({e.strerror or e})") from None
    if b"\0" in data:
        line = data.count(b"\n", 0, data.index(b"\0")) + 1
        raise ConfigFileError(path, line, "a NUL byte: this is a binary file, not YAML text")
    try:
        text = data.decode("utf-8-sig")
    except UnicodeDecodeError as e:
        line = data.count(b"\n", 0, e.start) + 1
        raise ConfigFileError(path, line, f"not UTF-8 text (byte 0x{data[e.start]:02x}); "
                                          "save the file as UTF-8") from None
    try:
        return yaml.load(text, Loader=_StrictLoader)
    except _Duplicate as e:
        raise ConfigFileError(path, e.line, f"the key {e.key!r} is given twice "
                                            f"(first at line {e.first})") from None
    except yaml.YAMLError as e:
        mark = getattr(e, "problem_mark", None)
        line = mark.line + 1 if mark else None
        column = f"column {mark.column + 1}: " if mark else ""
        raise ConfigFileError(path, line, f"not valid YAML: {column}"
                                          f"{getattr(e, 'problem', None) or e}") from None
