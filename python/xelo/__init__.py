"""Lossless compression of 8-, 16- and 32-bit integer arrays into Xelo blocks.

    >>> import numpy as np, xelo
    >>> block = xelo.compress(np.arange(1000, dtype=np.int32))
    >>> values = xelo.decompress(block)

The blocks are the very bytes a C host of the compressor module writes and reads. For Zarr, the
codec is xelo.numcodecs.Xelo (codec id "xelo"), which numcodecs finds without an import.
"""
from ._install import VERSION as __version__
from ._xelo import (DESCRIPTION, GUID, TAG_INT32, TAG_UINT32, BlockError, BlockInfo, block_info,
                    compress, decompress, module_path)

__all__ = ["compress", "decompress", "block_info", "BlockInfo", "BlockError", "TAG_INT32",
           "TAG_UINT32", "GUID", "DESCRIPTION", "module_path"]
