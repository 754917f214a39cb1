"""xelo.verify and xelo.recover, and the reports they give."""
import os
from dataclasses import dataclass, field
from typing import List, Optional

from . import _file
from ._xelo import FileError
from ._common import _checked_threads, _encoded_path


@dataclass(frozen=True)
class VerifyReport:
    """What verify found: sound when faults is empty; each fault one line naming the frame
    (and its value range) or the byte offset."""
    faults: List[str] = field(default_factory=list)
    notes: List[str] = field(default_factory=list)
    frames: int = 0  # frames that checked sound
    values: int = 0  # values per channel in them

    @property
    def sound(self):
        return not self.faults


@dataclass(frozen=True)
class LostValues:
    """Values [first, end) per channel of the damaged file that recover could not keep; end is
    None when the file ends in the damage."""
    first: int
    end: Optional[int]
    fault: str


@dataclass(frozen=True)
class RecoverReport:
    frames: int  # frames kept
    values: int  # values per channel kept
    lost: List[LostValues]
    notes: List[str]


def verify(path, threads=None):
    """Checks every checksum of the file at path, every block whole, every frame's values CRC,
    the index and the values check, writing nothing. Returns a VerifyReport (report.sound);
    damage is reported, not raised. Raises xelo.FileError only when the file cannot be read at
    all, FileNotFoundError when there is none. threads as for open()."""
    threads = _checked_threads(threads)
    os.stat(path)
    faults, notes, frames, values = _file.verify(_encoded_path(path), threads)
    return VerifyReport(faults, notes, frames, values)


def recover(path, out, replace=False, threads=None):
    """Writes every intact frame of the file at path (each checked and decoded whole) into a
    new file at out, their values joined in order, and returns a RecoverReport naming each
    value range lost. out is written through a temporary file and renamed into place; an
    existing out is a FileError unless replace=True. Raises xelo.FileError when nothing at all
    can be recovered, or out names the file at path itself. threads as for save(); the file
    written is the same for every count."""
    threads = _checked_threads(threads)
    os.stat(path)
    # The damaged original is the one thing recover must never write over, however it is
    # named (a link, another spelling of its path).
    if os.path.exists(out) and os.path.samefile(path, out):
        raise FileError(f"{os.fspath(out)}: is the file being recovered; name another output")
    frames, values, lost, notes = _file.recover(_encoded_path(path), _encoded_path(out),
                                                bool(replace), threads)
    return RecoverReport(frames, values, [LostValues(*l) for l in lost], notes)
