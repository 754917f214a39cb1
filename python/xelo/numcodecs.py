"""The Xelo codec for numcodecs and Zarr (codec id "xelo").

Zarr hands a compressor each chunk as an array, so the codec sees its dtype. Little-endian
int32 and uint32 chunks of any shape are coded as one block each, in the chunk's memory order
(C or Fortran, as Zarr's order= lays the chunk out), as numcodecs' other codecs code the
chunk's bytes; decode fills a buffer in its memory order, so the two meet. Xelo(dtype=...) also
takes int8, uint8, int16 or uint16 chunks, widened losslessly for the block and narrowed back
(range checked) on decode; the dtype is part of the codec's configuration, since Zarr decodes a
chunk through the codec's config alone and needs values of the array's itemsize back. Anything
else is refused rather than reinterpreted.

Zarr 2 gives a compressor no hook when it is attached to an array (it never sees the array's
dtype before the first chunk), so a mismatch is refused at the first write, with the fix in
the error; build the codec as Xelo(dtype=array_dtype) to have it refused at construction.

A block has no checksum of its own: a changed bit that leaves it whole decodes to other values.
So a chunk is its block followed by the CRC-32C (Castagnoli) of its values, each taken as 32
bits in 4 little-endian bytes, and decode raises when they do not match. The configuration
records it ("checksum": true), on for every codec made now unless Xelo(checksum=False); a
configuration without it (arrays written before) reads chunks that are blocks alone.

Xelo(level=N), N from 1 to xelo.MAX_LEVEL, codes each chunk with the Xelo file's coding instead:
its values (in the same memory order) as the file's frames back to back, without the file's
header or index, each frame at that level (linear predictors and a Rice code where they store
it smaller: on 16-bit audio a third fewer bytes than a block) and checked by its own CRCs and
values check, so no extra checksum is added. The configuration records the level; a chunk
tells its coding by its first bytes (a frame's sync, which no block starts with), so every
chunk reads whatever level made it, and arrays made without a level read as they did.

Decoding is always strict: a chunk that is not a whole block raises, because Zarr has no way to
pass strict=False. The codec holds no state beyond its dtype and checksum setting (the binding
keeps an instance per thread), so it pickles and is shared freely between threads and
processes.
"""
import numpy as np
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray, ensure_ndarray

from . import _file, _xelo
from ._common import MAX_LEVEL, _checked_whole

_CHECKSUM_BYTES = 4

_WIDE = {np.dtype("<i4"), np.dtype("<u4")}
_NARROW = {np.dtype(t) for t in ("|i1", "|u1", "<i2", "<u2")}


def _dtype_of(dtype):
    try:
        dtype = np.dtype(dtype)
    except TypeError as error:
        raise TypeError(f"xelo codec: dtype {dtype!r} is not a numpy dtype: {error}") from None
    if dtype not in _WIDE | _NARROW:
        raise TypeError(f"xelo codec: dtype must be little-endian int8, uint8, int16, uint16, "
                        f"int32 or uint32, not {dtype.str} ({dtype})")
    return dtype


class Xelo(Codec):
    """Difference coding of integer chunks.

    dtype: None (the default) takes int32 and uint32 chunks. "|i1", "|u1", "<i2" or "<u2" (or
    "<i4", "<u4") takes chunks of that dtype only; narrow ones are widened to 32 bits for the
    block and narrowed back on decode. The dtype is stored in the array's metadata with the
    codec's id.
    checksum: True (the default) ends each chunk in the CRC-32C of its values, checked on
    decode; False writes the block alone. Recorded in the metadata too.
    level: 0 (the default) codes each chunk as one block; 1 to MAX_LEVEL as the Xelo file's
    frames at that level, each checked by its own CRCs (checksum then adds nothing).
    """

    codec_id = "xelo"

    def __init__(self, dtype=None, checksum=True, level=0):
        self.dtype = None if dtype is None else _dtype_of(dtype)
        if not isinstance(checksum, (bool, np.bool_)):
            raise TypeError(f"xelo codec: checksum must be True or False, not {checksum!r}")
        self.checksum = bool(checksum)
        self.level = _checked_whole("level", level, MAX_LEVEL, least=0)

    @classmethod
    def from_config(cls, config):
        # An array written before chunks carried a checksum says nothing of one: its chunks are
        # blocks alone.
        config = dict(config)
        config.setdefault("checksum", False)
        return cls(**config)

    def get_config(self):
        config = {"id": self.codec_id}
        if self.dtype is not None:
            config["dtype"] = self.dtype.str
        config["checksum"] = self.checksum
        if self.level > 0:  # so that arrays of blocks keep the configuration older readers know
            config["level"] = self.level
        return config

    def _check(self, dtype, what):
        # (numpy takes None for float64 in ==, so None is tested apart)
        if dtype in _WIDE if self.dtype is None else dtype == self.dtype:
            return
        if self.dtype is None and dtype in _NARROW:
            raise TypeError(f"xelo codec: {what} {dtype.str} ({dtype}) as Xelo() takes "
                            f"little-endian int32 or uint32 only; build it as "
                            f"Xelo(dtype={dtype.str!r}), which records the type for readers")
        wanted = (f"{self.dtype.str} ({self.dtype}), the dtype this codec was built with"
                  if self.dtype is not None else "little-endian int32 or uint32 (or "
                  "int8, uint8, int16, uint16 through Xelo(dtype=...))")
        raise TypeError(f"xelo codec: {what} {dtype.str} ({dtype}); it takes {wanted}")

    def encode(self, buf):
        array = ensure_ndarray(buf)
        self._check(array.dtype, "cannot code chunks of")
        # The chunk's bytes in memory order (Fortran-ordered chunks stay so); copies only where
        # a chunk is neither C- nor Fortran-contiguous (then in C order), or needs widening or
        # the machine's byte order.
        flat = array.ravel(order="A")
        wide = np.dtype(np.int32 if array.dtype.kind == "i" else np.uint32)
        values = flat.astype(wide, copy=False)
        if self.level > 0 and values.size > 0:  # (an empty chunk is an empty block)
            return _file.encode_chunk(np.ascontiguousarray(values), wide.kind == "i", self.level)
        block = _xelo.compress(values)
        if not self.checksum:
            return block
        return block + _file.values_crc32c(values).to_bytes(_CHECKSUM_BYTES, "little")

    def decode(self, buf, out=None):
        block = ensure_contiguous_ndarray(buf)
        raw = block.view(np.uint8)
        if _file.is_frame_chunk(raw):
            return self._decode_frames(raw, out)
        stored = None
        if self.checksum:
            raw = block.view(np.uint8)
            if len(raw) < _CHECKSUM_BYTES:
                raise _xelo.BlockError(f"xelo codec: a chunk of {len(raw)} bytes is shorter than "
                                       "its checksum: it is damaged")
            stored = int.from_bytes(raw[-_CHECKSUM_BYTES:].tobytes(), "little")
            block = raw[:-_CHECKSUM_BYTES]
        if out is None:
            return self._checked(self._decode(block, self.dtype), stored)
        # Flat, in out's memory order, as encode coded the chunk.
        target = ensure_contiguous_ndarray(out)
        self._check(target.dtype, "cannot decode into an array of")
        native = target.dtype.newbyteorder("=")
        if native == target.dtype:
            self._checked(self._decode(block, native, target), stored)
        else:
            target[...] = self._checked(self._decode(block, native), stored)
        return out

    def _decode_frames(self, raw, out):
        """A chunk of frames: into out (in its memory order) or a new array."""
        count, signed, fault = _file.chunk_values(raw)
        if fault:
            raise _xelo.BlockError(f"xelo codec: a chunk of frames: {fault}")
        dtype = self.dtype if self.dtype is not None else np.dtype(np.int32 if signed else
                                                                     np.uint32)
        if out is not None:
            target = ensure_contiguous_ndarray(out)
            self._check(target.dtype, "cannot decode into an array of")
            dtype = target.dtype
        wide = np.dtype(np.int32 if dtype.kind == "i" else np.uint32)
        values = np.empty(count, dtype=wide)
        fault = _file.decode_chunk(raw, wide.kind == "i", values)
        if fault:
            raise _xelo.BlockError(f"xelo codec: a chunk of frames: {fault}")
        if dtype.itemsize < 4:
            info = np.iinfo(dtype)
            if len(values) and (values.min() < info.min or values.max() > info.max):
                raise _xelo.BlockError(f"xelo codec: a chunk's values pass {dtype}'s range")
        if out is None:
            return values.astype(dtype.newbyteorder("="), copy=False)
        if count != target.size:
            raise _xelo.BlockError(f"xelo codec: a chunk of {count} values cannot decode into "
                                   f"an array of {target.size}")
        # In out's memory order, as encode coded the chunk.
        target.reshape(-1, order="A")[...] = values
        return out

    @staticmethod
    def _checked(values, stored):
        """values, once their CRC-32C (as 32-bit values) is the chunk's stored one."""
        if stored is not None:
            wide = np.dtype(np.int32 if values.dtype.kind == "i" else np.uint32)
            if _file.values_crc32c(values.astype(wide, copy=False)) != stored:
                raise _xelo.BlockError("xelo codec: the chunk's values do not match its "
                                       "checksum: its bytes are damaged")
        return values

    def _decode(self, block, dtype, out=None):
        try:
            return _xelo.decompress(block, dtype=dtype, out=out)
        except _xelo.BlockError as error:
            stored = ("its stored bytes but the last 4, its checksum (the array's "
                      "store[key][:-4])" if self.checksum else
                      "its stored bytes (the array's store[key])")
            raise _xelo.BlockError(f"xelo codec: {error}. Zarr cannot pass strict=False; to "
                                   "read what is whole of this chunk, call xelo.decompress(raw, "
                                   f"strict=False) on {stored}") from error

    def __repr__(self):
        args = [] if self.dtype is None else [f"dtype={self.dtype.str!r}"]
        if not self.checksum:
            args.append("checksum=False")
        if self.level > 0:
            args.append(f"level={self.level}")
        return f"Xelo({', '.join(args)})"
