# cython: language_level=3, boundscheck=False, wraparound=False, embedsignature=True
"""The binding: numpy arrays in place, one copy out, the GIL released while the codec runs.

The compressor module is loaded at import, as a C host loads it (the project's own loader, GUID
checked), and only its nine exported functions are called. Each thread gets its own compressor
instance on first use, since an instance serves one thread at a time; it is freed with the
thread, or as soon as a call made its buffers large (see _RELEASE_BYTES).

Decoded values are copied out of the instance's buffer: the exports decode only into storage of
the instance's own, which the host may read but not keep or write, so an array the caller owns
(or out=) is always a second copy while the call runs. Every block is checked whole (its end
mark, its count, nothing after it) by the hosts' shared check before its values are handed out.
"""
import os
import threading
import warnings
from collections import namedtuple

import numpy as np

from libc.stdint cimport int32_t, uint8_t, uint32_t
from libc.string cimport memcpy
from cpython.buffer cimport PyBUF_SIMPLE, PyBuffer_Release, PyObject_GetBuffer
from cpython.bytes cimport PyBytes_FromStringAndSize
from cpython.pycapsule cimport PyCapsule_New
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

# The hosts' check that a block is whole, linked in from its own static library (see setup.py).
cdef extern from "block_check.h":
    ctypedef enum XeloBlockFault:
        kXeloBlockSound
    ctypedef struct XeloBlockCheck:
        XeloBlockFault fault
        uint32_t claimed
        uint32_t decoded
        uint32_t complete
    ctypedef bint (*XeloCompressUInt32)(XeloCompressor*, const uint32_t*, uint32_t,
                                        const uint8_t**, uint32_t*) nogil
    void xeloCheckDecodedBlock(const uint8_t* block, size_t size, const uint32_t* values,
                               uint32_t count, XeloCompressor* compressor,
                               XeloCompressUInt32 compress, XeloBlockCheck* check) nogil
    void xeloDescribeBlockFault(const XeloBlockCheck* check, char* text, size_t textSize)

# The block header's fields, from the one header every host of ours reads them with.
cdef extern from "block_header.h":
    enum:
        kXeloBlockHeaderBytes
    uint32_t XELO_BLOCK_TAG_SIGNED
    uint32_t XELO_BLOCK_TAG_UNSIGNED
    uint32_t xeloBlockTag(const uint8_t* block) nogil
    uint32_t xeloBlockCount(const uint8_t* block) nogil

# The header's two tags, as the block's first four bytes read little-endian.
TAG_INT32 = XELO_BLOCK_TAG_SIGNED
TAG_UINT32 = XELO_BLOCK_TAG_UNSIGNED
cdef int kHeaderBytes = kXeloBlockHeaderBytes
cdef uint32_t kMaxCount = 0xFFFFFFFF
# An instance keeps its buffers as large as the largest call it served. After a call that went
# past this many bytes (values in or out, or the block), the thread's instance is freed and the
# next call makes a new one, so one large array does not stay resident for the thread's life;
# calls below it, the usual case, keep reusing their instance's buffers.
cdef size_t _RELEASE_BYTES = 64 << 20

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
# The loaded module, for the file binding (xelo._file), which calls it through the file layer.
_module_capsule = PyCapsule_New(<void*>&_module, b"xelo._xelo.XeloModule", NULL)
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


cdef _release_if_large(size_t nbytes):
    """Frees the thread's instance, and with it its buffers, after a call of nbytes."""
    if nbytes > _RELEASE_BYTES:
        try:
            del _threads.instance
        except AttributeError:
            pass


_INT32 = np.dtype(np.int32)
_UINT32 = np.dtype(np.uint32)
_DTYPE_OF_TAG = {TAG_INT32: _INT32, TAG_UINT32: _UINT32}


class Error(ValueError):
    """Values or bytes this package refuses: the base of BlockError and FileError."""


class FileError(Error):
    """A file that cannot be read or written as asked: not a file of this format, of a version
    this package does not know, damaged (the text names the file, the frame and its value range
    or the byte offset, and the fault), or a range past its end."""


class BlockError(Error):
    """The bytes are not a whole block of this codec: shorter than a header, of an unknown tag,
    cut short, miscounted, or followed by more than zero fill. strict=False reads what is
    whole of such a block."""


# Narrower integers are widened to the 32-bit type of their signedness for the block, and
# narrowed back (range checked) when dtype= asks for them on decode.
_NARROW = {np.dtype(t): np.dtype(np.int32 if np.dtype(t).kind == "i" else np.uint32)
           for t in (np.int8, np.uint8, np.int16, np.uint16)}
_ACCEPTED_NAMES = "int8, uint8, int16, uint16, int32 or uint32"

BlockInfo = namedtuple("BlockInfo", ["tag", "dtype", "count", "payload_bytes"])
BlockInfo.__doc__ = """A block's header: its tag (an int), the dtype the tag names (None when
the tag is not one of this codec's), the value count it claims, and the payload's length."""

# A valid address for empty arrays, which the library refuses as null.
cdef uint32_t _empty[1]


cdef object _refuse_dtype(object values, object dtype):
    hint = ""
    if dtype.kind in "SUV" or isinstance(values, (bytes, bytearray, memoryview)):
        hint = ("; to code the bytes of a buffer of 32-bit values, pass "
                "numpy.frombuffer(b, \"<i4\") (or \"<u4\")")
    elif dtype.kind in "iu":
        hint = "; narrow or widen with .astype(numpy.int32) if the values fit"
    named = dtype.str if dtype.str == str(dtype) else f"{dtype} ({dtype.str})"
    raise TypeError(f"xelo: values must be {_ACCEPTED_NAMES}, not {named}{hint}")


cdef int _is_int32(cnp.ndarray array) except -1:
    """True for native int32, False for native uint32; raises for anything else."""
    dtype = (<object>array).dtype
    if cnp.PyArray_ISINTEGER(array) and cnp.PyArray_ITEMSIZE(array) in (1, 2, 4):
        if not cnp.PyArray_ISNOTSWAPPED(array):
            raise TypeError(f"xelo: values have non-native byte order ({dtype.str}); convert "
                            "with .astype(dtype.newbyteorder('='))")
        return cnp.PyArray_ISSIGNED(array)
    _refuse_dtype(array, dtype)


def compress(values):
    """Compresses a 1-D integer array (or buffer) into one block, as bytes.

    values: int32 or uint32, read in place (read-only arrays are fine); int8, uint8, int16 and
    uint16 are widened losslessly to int32 or uint32 first (a copy). The block's tag names the
    32-bit type; decompress(block, dtype=numpy.int16) narrows back. Raises TypeError for other
    dtypes and ValueError for arrays that are not 1-D and contiguous.
    """
    if isinstance(values, bytes):
        _refuse_dtype(values, np.asarray(values).dtype)
    cdef cnp.ndarray array = values if cnp.PyArray_Check(values) else np.asarray(values)
    cdef bint signed = _is_int32(array)
    if cnp.PyArray_ITEMSIZE(array) != 4:
        array = array.astype(np.int32 if signed else np.uint32)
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
    block = PyBytes_FromStringAndSize(<const char*>data, size)
    _release_if_large(max(<size_t>count * sizeof(uint32_t), <size_t>size))
    return block


cdef struct Header:
    uint32_t tag
    uint32_t count


cdef Header _header(const Py_buffer* block) except *:
    cdef size_t size = <size_t>block.len
    if size < <size_t>kHeaderBytes:
        raise BlockError(f"xelo: a block is at least {kHeaderBytes} bytes (its header), "
                         f"this one is {size}")
    if size > kMaxCount:
        raise BlockError(f"xelo: {size} bytes are more than a block can be ({kMaxCount})")
    cdef Header header
    header.tag = xeloBlockTag(<const uint8_t*>block.buf)
    header.count = xeloBlockCount(<const uint8_t*>block.buf)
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
    """Decodes a block (bytes or any contiguous buffer) back into its values.

    dtype: int32 or uint32 (default: the one the block's tag names), or int8, uint8, int16 or
    uint16 to narrow the values back to the type they were compressed from; a value outside
    that type's range raises ValueError.
    out: an array to write the values into, and return: 1-D, contiguous, writable, of dtype
    (or of the tag's type) and of exactly the block's count.
    strict: a block that is not whole (cut short, no end mark, another count of values than
    its header claims, bytes after its end mark other than zero fill to a 32-bit word) or that
    has another tag raises xelo.BlockError (a ValueError) naming the fault. strict=False
    returns only the values whose bits all lie inside the block (a shorter array, or out[:n])
    and warns (RuntimeWarning) saying what it did.

    The values are decoded into the thread's compressor instance and copied out once: the
    module's exports decode only into storage of its own.
    """
    cdef Py_buffer view
    _get_block(block, &view)
    try:
        return _decompress(&view, dtype, out, strict)
    finally:
        PyBuffer_Release(&view)


cdef object _lenient(str what):
    # Cython pushes no frames of its own: the innermost Python frame is the caller's.
    warnings.warn(f"xelo: strict=False: {what}", RuntimeWarning, stacklevel=1)


cdef object _decompress(const Py_buffer* view, dtype, out, bint strict):
    cdef Header header = _header(view)
    known = header.tag == TAG_INT32 or header.tag == TAG_UINT32
    if not known and strict:
        raise BlockError(f"xelo: not a block of this codec: its tag is 0x{header.tag:08X} "
                         f"(0x{TAG_INT32:08X} int32, 0x{TAG_UINT32:08X} uint32); "
                         "strict=False decodes it anyway")
    if dtype is None:
        target = _INT32 if header.tag == TAG_INT32 else _UINT32
    else:
        target = np.dtype(dtype)
        if target != _INT32 and target != _UINT32 and target not in _NARROW:
            raise TypeError(f"xelo: dtype must be {_ACCEPTED_NAMES}, not {target}")
    if not known:
        _lenient(f"decoded a block of unknown tag 0x{header.tag:08X} as {target}")
    # Narrowing reads the values as the block's tag says they are, so that an unsigned block's
    # 4294967295 fails int16's range check rather than pass it as -1.
    wide = _DTYPE_OF_TAG.get(header.tag, _NARROW[target]) if target in _NARROW else target
    if out is not None:
        _check_out(out, target, header.count)

    cdef const uint8_t* data = <const uint8_t*>view.buf
    cdef uint32_t size = <uint32_t>view.len
    cdef XeloCompressor* handle = _instance().handle
    cdef const int32_t* values = NULL
    cdef uint32_t count = 0
    cdef bint ok
    with nogil:
        ok = _module.decompressInt32(handle, data, size, &values, &count)
    if not ok:
        raise MemoryError(f"xelo: cannot decompress: storage for the {header.count} values the "
                          "block's header claims cannot be allocated")
    cdef XeloBlockCheck check
    cdef char fault[256]
    try:
        with nogil:
            xeloCheckDecodedBlock(data, size, <const uint32_t*>values, count, handle,
                                  _module.compressUInt32, &check)
        if check.fault != kXeloBlockSound:
            xeloDescribeBlockFault(&check, fault, sizeof(fault))
            if strict:
                raise BlockError(f"xelo: bad block: {fault.decode()} (strict=False returns the "
                                 f"{min(check.complete, check.decoded)} values whose bits are "
                                 "all in it)")
        return _copy_out(values, count, header.count, &check, fault, target, wide, out, strict)
    finally:
        _release_if_large(<size_t>count * sizeof(uint32_t))


cdef object _copy_out(const int32_t* values, uint32_t count, uint32_t claimed,
                      const XeloBlockCheck* check, const char* fault, target, wide, out,
                      bint strict):
    if count != claimed and strict:  # the check and the library disagree: never hand it out
        raise BlockError(f"xelo: damaged block: its header claims {claimed} values but it "
                         f"decodes to {count}")
    cdef uint32_t whole = count
    if check.fault != kXeloBlockSound:
        # Only values whose bits all lie in the block: past its end the decoder reads zeros,
        # which would repeat the last value, not restore the lost ones.
        whole = min(count, check.complete)
    if out is not None and whole > claimed:
        raise BlockError(f"xelo: damaged block: it decodes to {whole} values, more than the "
                         f"{claimed} its header claims and out holds")
    result = _copy_values(values, whole, claimed, target, wide, out)
    # Warned only once the values are copied out of the instance: a warning hook may call the
    # codec again on this thread, which reuses the instance's storage.
    if check.fault != kXeloBlockSound:
        _lenient(f"bad block ({fault.decode()}); returned the first {whole} of {count} "
                 "decoded values, those whose bits are all in the block")
    return result


cdef object _copy_values(const int32_t* values, uint32_t whole, uint32_t claimed, target, wide,
                         out):
    cdef cnp.npy_intp length = whole
    cdef cnp.ndarray result
    if wide is target:
        if out is None:
            result = cnp.PyArray_EMPTY(1, &length, cnp.NPY_INT32 if target == _INT32
                                       else cnp.NPY_UINT32, 0)
        else:
            result = out if whole == claimed else out[:whole]
        if whole:
            with nogil:
                memcpy(cnp.PyArray_DATA(result), values, whole * sizeof(uint32_t))
        return out if out is not None and whole == claimed else result

    # Narrowing: a view of the instance's buffer, read before this thread calls it again.
    cdef cnp.ndarray decoded = cnp.PyArray_SimpleNewFromData(
        1, &length, cnp.NPY_INT32 if wide == _INT32 else cnp.NPY_UINT32,
        <void*>(values if whole else <const int32_t*>_empty))
    if whole:
        low, high = decoded.min(), decoded.max()
        limits = np.iinfo(target)
        if low < limits.min or high > limits.max:
            raise ValueError(f"xelo: the block's values span {low}..{high}, outside {target}'s "
                             f"range {limits.min}..{limits.max}; decode them as {wide}")
    if out is None:
        return decoded.astype(target)
    if whole == claimed:
        out[...] = decoded
        return out
    out[:whole] = decoded
    return out[:whole]


cdef _check_out(out, target, uint32_t count):
    if not cnp.PyArray_Check(out):
        raise TypeError(f"xelo: out must be a numpy array, not {type(out).__name__}")
    cdef cnp.ndarray array = out
    if out.dtype != target:
        raise TypeError(f"xelo: out has dtype {out.dtype}, the block decodes to {target} "
                        "(dtype=out.dtype decodes into it, narrowing or reinterpreting)")
    if cnp.PyArray_NDIM(array) != 1 or not cnp.PyArray_IS_C_CONTIGUOUS(array):
        raise ValueError("xelo: out must be one-dimensional and contiguous")
    if not cnp.PyArray_ISWRITEABLE(array):
        raise ValueError("xelo: out is read-only")
    if cnp.PyArray_DIM(array, 0) != count:
        raise ValueError(f"xelo: out holds {len(out)} values, the block has {count}")
