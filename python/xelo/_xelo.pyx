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
from cpython.buffer cimport PyBUF_SIMPLE, PyBuffer_Release, PyObject_GetBuffer
from cpython.bytes cimport PyBytes_FromStringAndSize
cimport numpy as cnp

cnp.import_array()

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


cdef int _is_int32(cnp.ndarray array) except -1:
    """True for native int32, False for native uint32; raises for anything else."""
    if cnp.PyArray_ITEMSIZE(array) == 4 and cnp.PyArray_ISINTEGER(array):
        if not cnp.PyArray_ISNOTSWAPPED(array):
            raise TypeError(f"xelo: values have non-native byte order "
                            f"({(<object>array).dtype.str}); convert with "
                            ".astype(dtype.newbyteorder('='))")
        return cnp.PyArray_ISSIGNED(array)
    raise TypeError(f"xelo: values must be int32 or uint32, not {(<object>array).dtype}")


def compress(values):
    """Compresses a 1-D int32 or uint32 array (or buffer) into one block, as bytes.

    The block's tag follows the dtype. The values are read in place; read-only arrays are fine.
    """
    cdef cnp.ndarray array = values if cnp.PyArray_Check(values) else np.asarray(values)
    cdef bint signed = _is_int32(array)
    if cnp.PyArray_NDIM(array) != 1:
        raise ValueError(f"xelo: values must be one-dimensional, not "
                         f"{cnp.PyArray_NDIM(array)}-dimensional "
                         "(flatten with .ravel())")
    if not cnp.PyArray_IS_C_CONTIGUOUS(array):
        raise ValueError("xelo: values must be contiguous (copy with numpy.ascontiguousarray)")
    cdef cnp.npy_intp length = cnp.PyArray_DIM(array, 0)
    if <size_t>length > kMaxCount:
        raise ValueError(f"xelo: {length} values are more than a block holds ({kMaxCount})")
    cdef uint32_t count = <uint32_t>length
    cdef const void* source = cnp.PyArray_DATA(array) if count else <void*>_empty
    cdef const uint8_t* data = NULL
    cdef uint32_t size = 0
    cdef bint ok
    cdef XeloCompressor* handle = _instance().handle
    with nogil:
        if signed:
            ok = _module.compressInt32(handle, <const int32_t*>source, count, &data, &size)
        else:
            ok = _module.compressUInt32(handle, <const uint32_t*>source, count, &data, &size)
    if not ok:
        raise MemoryError(f"xelo: cannot compress {count} values: the block's storage cannot "
                          "be allocated, or the block would pass 4 GiB")
    return PyBytes_FromStringAndSize(<const char*>data, size)


cdef struct Header:
    uint32_t tag
    uint32_t count


cdef Header _header(const Py_buffer* block) except *:
    cdef size_t size = <size_t>block.len
    if size < <size_t>kHeaderBytes:
        raise ValueError(f"xelo: a block is at least {kHeaderBytes} bytes (its header), "
                         f"this one is {size}")
    if size > kMaxCount:
        raise ValueError(f"xelo: {size} bytes are more than a block can be ({kMaxCount})")
    cdef const uint8_t* b = <const uint8_t*>block.buf
    cdef Header header
    header.tag = b[0] | <uint32_t>b[1] << 8 | <uint32_t>b[2] << 16 | <uint32_t>b[3] << 24
    header.count = b[4] | <uint32_t>b[5] << 8 | <uint32_t>b[6] << 16 | <uint32_t>b[7] << 24
    return header


cdef int _get_block(object block, Py_buffer* view) except -1:
    try:
        PyObject_GetBuffer(block, view, PyBUF_SIMPLE)
    except (TypeError, BufferError, ValueError) as error:
        raise TypeError(f"xelo: a block must be bytes or a contiguous buffer: {error}") from None
    return 0


def block_info(block):
    """The header of a block (bytes or any buffer) as a BlockInfo, without decoding it."""
    cdef Py_buffer view
    _get_block(block, &view)
    try:
        header = _header(&view)
        return BlockInfo(header.tag, _DTYPE_OF_TAG.get(header.tag), header.count,
                         view.len - kHeaderBytes)
    finally:
        PyBuffer_Release(&view)


def decompress(block, dtype=None, out=None, strict=True):
    """Decodes a block back into its values.

    dtype (int32 or uint32) defaults to the one the block's tag names. With out=, the values are
    written into that array (1-D, contiguous, writable, of the dtype and the block's count) and
    it is returned. A block that decodes to another count than its header claims is damaged:
    that raises ValueError unless strict=False, which returns the values that did decode.
    """
    cdef Py_buffer view
    _get_block(block, &view)
    try:
        return _decompress(&view, dtype, out, strict)
    finally:
        PyBuffer_Release(&view)


cdef object _decompress(const Py_buffer* view, dtype, out, bint strict):
    cdef Header header = _header(view)
    cdef int typenum
    if dtype is None:
        if header.tag == TAG_INT32:
            typenum = cnp.NPY_INT32
        elif header.tag == TAG_UINT32 or not strict:
            typenum = cnp.NPY_UINT32
        else:
            raise ValueError(f"xelo: not a block of this codec: its tag is 0x{header.tag:08X} "
                             f"(0x{TAG_INT32:08X} int32, 0x{TAG_UINT32:08X} uint32)")
    else:
        if header.tag != TAG_INT32 and header.tag != TAG_UINT32 and strict:
            raise ValueError(f"xelo: not a block of this codec: its tag is 0x{header.tag:08X}; "
                             "strict=False decodes it anyway")
        dtype = np.dtype(dtype)
        if dtype != _INT32 and dtype != _UINT32:
            raise TypeError(f"xelo: dtype must be int32 or uint32, not {dtype}")
        typenum = cnp.NPY_INT32 if dtype == _INT32 else cnp.NPY_UINT32
    if out is not None:
        _check_out(out, typenum, header.count)

    cdef XeloCompressor* handle = _instance().handle
    cdef const uint8_t* data = <const uint8_t*>view.buf
    cdef uint32_t size = <uint32_t>view.len
    cdef const int32_t* values = NULL
    cdef uint32_t count = 0
    cdef bint ok
    with nogil:
        ok = _module.decompressInt32(handle, data, size, &values, &count)
    if not ok:
        raise MemoryError(f"xelo: cannot decompress: storage for the {header.count} values the "
                          "block's header claims cannot be allocated")
    if count != header.count and strict:
        raise ValueError(f"xelo: damaged block: its header claims {header.count} values but it "
                         f"decodes to {count} (strict=False returns the decoded ones)")

    cdef cnp.ndarray result
    cdef cnp.npy_intp length = count
    if out is None:
        result = cnp.PyArray_EMPTY(1, &length, typenum, 0)
    elif count <= header.count:
        result = out if count == header.count else out[:count]
    else:
        raise ValueError(f"xelo: damaged block: it decodes to {count} values, more than the "
                         f"{header.count} its header claims and out holds")
    if count:
        with nogil:
            memcpy(cnp.PyArray_DATA(result), values, count * sizeof(uint32_t))
    return out if out is not None and count == header.count else result


cdef _check_out(out, int typenum, uint32_t count):
    if not cnp.PyArray_Check(out):
        raise TypeError(f"xelo: out must be a numpy array, not {type(out).__name__}")
    cdef cnp.ndarray array = out
    if (cnp.PyArray_ITEMSIZE(array) != 4 or not cnp.PyArray_ISINTEGER(array) or
            cnp.PyArray_ISSIGNED(array) != (typenum == cnp.NPY_INT32) or
            not cnp.PyArray_ISNOTSWAPPED(array)):
        raise TypeError(f"xelo: out has dtype {out.dtype}, the block decodes to "
                        f"{np.dtype(_INT32 if typenum == cnp.NPY_INT32 else _UINT32)}")
    if cnp.PyArray_NDIM(array) != 1 or not cnp.PyArray_IS_C_CONTIGUOUS(array):
        raise ValueError("xelo: out must be one-dimensional and contiguous")
    if not cnp.PyArray_ISWRITEABLE(array):
        raise ValueError("xelo: out is read-only")
    if cnp.PyArray_DIM(array, 0) != count:
        raise ValueError(f"xelo: out holds {len(out)} values, the block has {count}")
