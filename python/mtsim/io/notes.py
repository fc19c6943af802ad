"""Warnings that travel with a result: a stable code beside the message.

Code compares codes; the message is for people and may be reworded.
"""

from __future__ import annotations

from dataclasses import dataclass

__all__ = ["Note", "codes"]


@dataclass(frozen=True)
class Note:
    """One warning: ``code`` (e.g. ``"near_seed"``) and its ``message``."""

    code: str
    message: str

    def __str__(self) -> str:
        return self.message

    def to_dict(self) -> dict:
        return {"code": self.code, "message": self.message}

    @classmethod
    def from_dict(cls, data) -> "Note":
        return cls(str(data["code"]), str(data["message"]))


def codes(notes) -> set:
    """The set of codes of a list of notes."""
    return {n.code for n in notes}
