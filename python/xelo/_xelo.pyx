# cython: language_level=3, boundscheck=False, wraparound=False
"""The binding: numpy arrays in place, one copy out, the GIL released while the codec runs.

The compressor module is loaded at import, as a C host loads it (the project's own loader, GUID
checked), and only its nine exported functions are called. Each thread gets its own compressor
instance on first use, since an instance serves one thread at a time; it is freed with the
thread.
"""
import os
import threading
from collections import namedtuple

import numpy as np

from libc.stdint cimport int32_t, uint8_t, uint32_t
from libc.string cimport memcpy
from cpython.bytes cimport PyBytes_FromStringAndSize

cdef extern from "xelo_compressor.h":
    ctypedef struct XeloCompressor:
        pass

cdef extern from "module_loader.h":
    ctypedef struct XeloModule:
        const char* (*getGuid)() nogil
        const char* (*description)() nogil
        XeloCompressor* (*create)() nogil
        void (*destroy)(XeloCompressor*) nogil
        bint (*compressInt32)(XeloCompressor*, const int32_t*, uint32_t, const uint8_t**,
                              uint32_t*) nogil
        bint (*compressUInt32)(XeloCompressor*, const uint32_t*, uint32_t, const uint8_t**,
                               uint32_t*) nogil
        bint (*decompressInt32)(XeloCompressor*, const uint8_t*, uint32_t, const int32_t**,
                                uint32_t*) nogil
        bint (*decompressUInt32)(XeloCompressor*, const uint8_t*, uint32_t, const uint32_t**,
                                 uint32_t*) nogil
        const char* (*getLastError)(XeloCompressor*) nogil
    const char* xeloModuleFile
    bint xeloModuleOpen(XeloModule* module, const char* dir, char* error, size_t errorSize)

# The loader itself is compiled into this extension: one loader for every host of ours.
cdef extern from "module_loader.c":
    pass

# The header's two tags, as the block's first four bytes read little-endian.
TAG_INT32 = 0x0000BCA3
TAG_UINT32 = 0x0000BCA2
cdef int kHeaderBytes = 8
cdef uint32_t kMaxCount = 0xFFFFFFFF

cdef XeloModule _module
# Where the module was loaded from.
module_path = None


def _load():
    global module_path
    cdef char error[1024]
    here = os.path.dirname(os.path.abspath(__file__))
    from ._install import LIBDIR as installed
    tried = []
    for folder in (here, installed):
        if xeloModuleOpen(&_module, os.fsencode(folder), error, sizeof(error)):
            module_path = os.path.join(folder, xeloModuleFile.decode())
            return
        tried.append(error.decode(errors="replace"))
    raise ImportError("xelo: the compressor module is neither beside the package nor in "
                      f"{installed}: " + "; ".join(tried))


_load()

GUID = _module.getGuid().decode()
DESCRIPTION = _module.description().decode()


cdef class _Instance:
    cdef XeloCompressor* handle

    def __cinit__(self):
        self.handle = _module.create()
        if self.handle is NULL:
            raise MemoryError("xelo: cannot create a compressor instance")

    def __dealloc__(self):
        if self.handle is not NULL:
            _module.destroy(self.handle)


_threads = threading.local()


cdef _Instance _instance():
    try:
        return _threads.instance
    except AttributeError:
        instance = _threads.instance = _Instance()
        return instance


_INT32 = np.dtype(np.int32)
_UINT32 = np.dtype(np.uint32)
_DTYPE_OF_TAG = {TAG_INT32: _INT32, TAG_UINT32: _UINT32}

BlockInfo = namedtuple("BlockInfo", ["tag", "dtype", "count", "payload_bytes"])
BlockInfo.__doc__ = """A block's header: its tag (an int), the dtype the tag names (None when
the tag is not one of this codec's), the value count it claims, and the payload's length."""

# A valid address for empty arrays, which the library refuses as null.
cdef uint32_t _empty[1]


cdef object _values_array(values):
    """values as a 1-D C-contiguous int32 or uint32 array, without copying."""
    array = values if type(values) is np.ndarray else np.asarray(values)
    dtype = array.dtype
    if dtype != _INT32 and dtype != _UINT32:
        if dtype.kind in "iu" and dtype.itemsize == 4:
            raise TypeError(f"xelo: values have non-native byte order ({dtype.str}); "
                            "convert with .astype(dtype.newbyteorder('='))")
        raise TypeError(f"xelo: values must be int32 or uint32, not {dtype}")
    if array.ndim != 1:
        raise ValueError(f"xelo: values must be one-dimensional, not {array.ndim}-dimensional "
                         "(flatten with .ravel())")
    if not array.flags.c_contiguous:
        raise ValueError("xelo: values must be contiguous (copy with numpy.ascontiguousarray)")
    if <size_t>array.shape[0] > kMaxCount:
        raise ValueError(f"xelo: {array.shape[0]} values are more than a block holds "
                         f"({kMaxCount})")
    return array


def compress(values):
    """Compresses a 1-D int32 or uint32 array (or buffer) into one block, as bytes.

    The block's tag follows the dtype. The values are read in place; read-only arrays are fine.
    """
    array = _values_array(values)
    cdef const int32_t[::1] signed_view
    cdef const uint32_t[::1] unsigned_view
    cdef const int32_t* signed_values = <const int32_t*>_empty
    cdef const uint32_t* unsigned_values = _empty
    cdef uint32_t count = <uint32_t>array.shape[0]
    cdef const uint8_t* data = NULL
    cdef uint32_t size = 0
    cdef bint ok
    cdef _Instance instance = _instance()
    if array.dtype == _INT32:
        signed_view = array
        if count:
            signed_values = &signed_view[0]
        with nogil:
            ok = _module.compressInt32(instance.handle, signed_values, count, &data, &size)
    else:
        unsigned_view = array
        if count:
            unsigned_values = &unsigned_view[0]
        with nogil:
            ok = _module.compressUInt32(instance.handle, unsigned_values, count, &data, &size)
    if not ok:
        raise MemoryError(f"xelo: cannot compress {count} values: the block's storage cannot "
                          "be allocated, or the block would pass 4 GiB")
    return PyBytes_FromStringAndSize(<const char*>data, size)


cdef object _header(const uint8_t[::1] block):
    cdef size_t size = block.shape[0]
    if size < <size_t>kHeaderBytes:
        raise ValueError(f"xelo: a block is at least {kHeaderBytes} bytes (its header), "
                         f"this one is {size}")
    if size > kMaxCount:
        raise ValueError(f"xelo: {size} bytes are more than a block can be ({kMaxCount})")
    cdef uint32_t tag = (block[0] | <uint32_t>block[1] << 8 | <uint32_t>block[2] << 16 |
                         <uint32_t>block[3] << 24)
    cdef uint32_t count = (block[4] | <uint32_t>block[5] << 8 | <uint32_t>block[6] << 16 |
                           <uint32_t>block[7] << 24)
    return BlockInfo(tag, _DTYPE_OF_TAG.get(tag), count, size - kHeaderBytes)


def block_info(block):
    """The header of a block (bytes or any buffer) as a BlockInfo, without decoding it."""
    return _header(_block_view(block))


cdef const uint8_t[::1] _block_view(block) except *:
    try:
        return memoryview(block).cast("B")
    except TypeError as error:
        raise TypeError(f"xelo: a block must be bytes or a contiguous buffer: {error}") from None


def decompress(block, dtype=None, out=None, strict=True):
    """Decodes a block back into its values.

    dtype (int32 or uint32) defaults to the one the block's tag names. With out=, the values are
    written into that array (1-D, contiguous, writable, of the dtype and the block's count) and
    it is returned. A block that decodes to another count than its header claims is damaged:
    that raises ValueError unless strict=False, which returns the values that did decode.
    """
    cdef const uint8_t[::1] view = _block_view(block)
    info = _header(view)
    if info.dtype is None and strict:
        raise ValueError(f"xelo: not a block of this codec: its tag is 0x{info.tag:08X} "
                         f"(0x{TAG_INT32:08X} int32, 0x{TAG_UINT32:08X} uint32)")
    if dtype is None:
        if info.dtype is None:
            raise ValueError(f"xelo: the block's tag 0x{info.tag:08X} names no dtype; pass dtype=")
        dtype = info.dtype
    else:
        dtype = np.dtype(dtype)
        if dtype != _INT32 and dtype != _UINT32:
            raise TypeError(f"xelo: dtype must be int32 or uint32, not {dtype}")
    if out is not None:
        _check_out(out, dtype, info.count)

    cdef _Instance instance = _instance()
    cdef const uint8_t* data = &view[0]
    cdef uint32_t size = <uint32_t>view.shape[0]
    cdef const int32_t* values = NULL
    cdef uint32_t count = 0
    cdef bint ok
    with nogil:
        ok = _module.decompressInt32(instance.handle, data, size, &values, &count)
    if not ok:
        raise MemoryError(f"xelo: cannot decompress: storage for the {info.count} values the "
                          "block's header claims cannot be allocated")
    if count != info.count and strict:
        raise ValueError(f"xelo: damaged block: its header claims {info.count} values but it "
                         f"decodes to {count} (strict=False returns the decoded ones)")

    if out is None:
        result = np.empty(count, dtype=dtype)
    elif count <= info.count:
        result = out[:count]
    else:
        raise ValueError(f"xelo: damaged block: it decodes to {count} values, more than the "
                         f"{info.count} its header claims and out holds")
    cdef uint32_t[::1] target = result.view(_UINT32)
    if count:
        with nogil:
            memcpy(&target[0], values, count * sizeof(uint32_t))
    return out if out is not None and count == info.count else result


cdef _check_out(out, dtype, uint32_t count):
    if not isinstance(out, np.ndarray):
        raise TypeError(f"xelo: out must be a numpy array, not {type(out).__name__}")
    if out.dtype != dtype:
        raise TypeError(f"xelo: out has dtype {out.dtype}, the block decodes to {dtype}")
    if out.ndim != 1 or not out.flags.c_contiguous:
        raise ValueError("xelo: out must be one-dimensional and contiguous")
    if not out.flags.writeable:
        raise ValueError("xelo: out is read-only")
    if out.shape[0] != count:
        raise ValueError(f"xelo: out holds {out.shape[0]} values, the block has {count}")
