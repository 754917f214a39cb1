"""Xelo files: values with their checksums, index, rate, start time and attributes.

    >>> xelo.save("rec.xelo", samples, rate=48000.0, attrs={"station": "ABC"})
    >>> with xelo.open("rec.xelo") as f:
    ...     part = f[480000:960000]      # decodes only the frames these samples lie in

Every byte is read and written by the project's C++ file layer (docs/file-format.md describes
them); this package turns numpy arrays and Python indexing into its calls: saving in _saving,
reading in _reading, verify and recover in _reports, what they share in _common.
"""
from ._common import (DEFAULT_FRAME_LENGTH, DEFAULT_LEVEL, MAX_LEVEL, MAX_ORDER,
                      UnfinishedFileWarning)
from ._reading import XeloFile, open
from ._reports import LostValues, RecoverReport, VerifyReport, recover, verify
from ._saving import save
from ._xelo import FileError

__all__ = ["save", "open", "verify", "recover", "XeloFile", "VerifyReport", "RecoverReport",
           "LostValues", "FileError", "UnfinishedFileWarning", "DEFAULT_FRAME_LENGTH", "MAX_ORDER",
           "DEFAULT_LEVEL", "MAX_LEVEL"]

