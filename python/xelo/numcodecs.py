"""The Xelo codec for numcodecs and Zarr (codec id "xelo").

Zarr hands a compressor each chunk as an array, so the codec sees its dtype: little-endian int32
and uint32 chunks of any shape are coded as one block each (in C order); anything else is
refused rather than reinterpreted, since the codec is lossless for 32-bit integers only. The
codec holds no state (the binding keeps an instance per thread), so it pickles and is shared
freely between threads and processes.
"""
import numpy as np
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray, ensure_ndarray

from . import _xelo

_ACCEPTED = {np.dtype("<i4"), np.dtype("<u4")}


class Xelo(Codec):
    """Difference coding of 32-bit integer chunks; no parameters."""

    codec_id = "xelo"

    def encode(self, buf):
        array = ensure_ndarray(buf)
        if array.dtype not in _ACCEPTED:
            raise TypeError(f"xelo codec: chunks must be little-endian int32 or uint32, not "
                            f"{array.dtype.str} ({array.dtype})")
        # Copies only where a chunk is not already contiguous and in the machine's byte order.
        native = np.ascontiguousarray(array, dtype=array.dtype.newbyteorder("="))
        return _xelo.compress(native.reshape(-1))

    def decode(self, buf, out=None):
        block = ensure_contiguous_ndarray(buf)
        if out is None:
            return _xelo.decompress(block)
        target = ensure_contiguous_ndarray(out)
        if target.dtype not in _ACCEPTED:
            raise TypeError(f"xelo codec: cannot decode into an array of {target.dtype.str} "
                            f"({target.dtype})")
        native = target.dtype.newbyteorder("=")
        if native == target.dtype:
            _xelo.decompress(block, dtype=native, out=target)
        else:
            target[...] = _xelo.decompress(block, dtype=native)
        return out

    def __repr__(self):
        return "Xelo()"
