"""Lossless compression of 8-, 16- and 32-bit integer arrays into Xelo blocks and files.

    >>> import numpy as np, xelo
    >>> block = xelo.compress(np.arange(1000, dtype=np.int32))
    >>> values = xelo.decompress(block)

The blocks are the very bytes a C host of the compressor module writes and reads. For Zarr, the
codec is xelo.numcodecs.Xelo (codec id "xelo"), which numcodecs finds without an import.

A Xelo file keeps values for the long run: checksums on every frame, an index for slicing, the
sample rate, start time and attributes, and recovery of every intact frame after damage.

    >>> xelo.save("rec.xelo", samples, rate=48000.0)
    >>> with xelo.open("rec.xelo") as f:
    ...     part = f[48000:96000]
"""
from ._install import VERSION as __version__
from ._xelo import (DESCRIPTION, GUID, TAG_INT32, TAG_UINT32, BlockError, BlockInfo, Error,
                    FileError, block_info, compress, decompress, module_path)
from .file import (DEFAULT_FRAME_LENGTH, DEFAULT_LEVEL, MAX_LEVEL, MAX_ORDER, LostValues,
                   RecoverReport,
                   UnfinishedFileWarning, VerifyReport, XeloFile,
                   open, recover, save, verify)

__all__ = ["compress", "decompress", "block_info", "BlockInfo", "BlockError", "TAG_INT32",
           "TAG_UINT32", "GUID", "DESCRIPTION", "module_path", "Error", "FileError", "save",
           "open", "XeloFile", "verify", "recover", "VerifyReport", "RecoverReport",
           "LostValues", "UnfinishedFileWarning", "DEFAULT_FRAME_LENGTH", "MAX_ORDER",
           "DEFAULT_LEVEL", "MAX_LEVEL"]
