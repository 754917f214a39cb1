# cython: language_level=3, boundscheck=False, wraparound=False, embedsignature=True
# distutils: language = c++
"""The binding of the file layer (file/ in the source tree): every byte of a file is read and
written by its C++ code, through the compressor module _xelo loaded; this extension only hands
it arrays and turns its answers and its FileErrors into Python ones. The GIL is released while
frames are read, checked and coded.

A FileReader serves one thread at a time (it keeps a codec instance and frame buffers of its
own), so xelo.file keeps a pool of them over one shared source, which reads through pread.
"""
import numpy as np

from libc.string cimport memcpy
from cython.operator cimport dereference as deref
from libc.stdint cimport int64_t, uint8_t, uint32_t, uint64_t
from libcpp cimport bool as cbool
from libcpp.memory cimport unique_ptr
from libcpp.string cimport string
from libcpp.utility cimport pair
from libcpp.vector cimport vector
from cpython.pycapsule cimport PyCapsule_GetPointer
cimport numpy as cnp

from . import _xelo
from ._xelo import FileError

cnp.import_array()

cdef extern from "format/file_format.h" namespace "xelo::file":
    const uint32_t kMaxFrameLength
    const uint32_t kDefaultFrameLength
    const uint64_t kMaxFrameValues
    const uint32_t kMaxOrder
    uint32_t defaultFrameLength(uint32_t)

# The file layer's facts the package states, from their one place: the largest frame length a
# file may state, the one a writer takes when none is asked for, the most values a frame holds
# (which shortens the default for many channels), the highest prediction order, and the
# writer's levels.
MAX_FRAME_LENGTH = kMaxFrameLength
DEFAULT_FRAME_LENGTH = kDefaultFrameLength
MAX_FRAME_VALUES = kMaxFrameValues
MAX_ORDER = kMaxOrder
DEFAULT_LEVEL = kDefaultLevel
MAX_LEVEL = kMaxLevel

cdef extern from "frames/coding_levels.h" namespace "xelo::file":
    const uint32_t kDefaultLevel
    const uint32_t kMaxLevel

cdef extern from "frames/frame_builder.h" namespace "xelo::file":
    string pairsFault(const vector[pair[int64_t, int64_t]]&, uint32_t, int) except +


def pairs_fault(pairs, uint32_t channels):
    """Why pairs (each two channels, numbered from 0) cannot be coded among channels, or "":
    the writer's own rule and words."""
    cdef vector[pair[int64_t, int64_t]] given
    for left, right in pairs:
        # A number past what any file holds is no channel of it, whatever its size.
        given.push_back(pair[int64_t, int64_t](max(min(left, 1 << 40), -1),
                                               max(min(right, 1 << 40), -1)))
    return pairsFault(given, channels, 0).decode()

cdef extern from "support/ordered_work.h" namespace "xelo::file":
    const unsigned kMaxThreads
    unsigned availableThreads()

# The most threads= takes, and the default: the processors this process may run on.
MAX_THREADS = kMaxThreads


def available_threads():
    return availableThreads()


cdef extern from "module_loader.h":
    ctypedef struct XeloModule:
        pass

cdef extern from "_file_glue.h" namespace "xelo::python":
    void raiseFileError()
    void setFileErrorType(object)

cdef extern from "support/byte_io.h" namespace "xelo::file" nogil:
    cdef cppclass ByteSource:
        uint64_t size()
    cdef cppclass FileSource(ByteSource):
        FileSource(const string&) except +raiseFileError
    cdef cppclass ByteSink:
        pass

cdef extern from "file_sinks.h" namespace "xelo::file" nogil:
    cdef cppclass NewFileSink(ByteSink):
        NewFileSink(const string&, cbool) except +raiseFileError
        void commit() except +raiseFileError

cdef extern from "format/crc32c.h" namespace "xelo::file" nogil:
    uint32_t valuesCrc(const uint32_t*, size_t, uint32_t)

cdef extern from "format/file_info.h" namespace "xelo::file" nogil:
    string attributesFault(const string&)
    void refuseReservedKeys(const string&, const string&) except +raiseFileError

cdef extern from "format/file_info.h" namespace "xelo::file" nogil:
    cdef cppclass FileInfo:
        cbool isSigned
        uint32_t channels
        uint8_t sampleBits
        uint32_t frameLength
        string attributes

cdef extern from "frames/frame_reader.h" namespace "xelo::file" nogil:
    cdef struct FrameHeader:
        uint64_t firstValue
        uint32_t values

cdef extern from "chunk_frames.h" namespace "xelo::file" nogil:
    void encodeChunk(const XeloModule&, const uint32_t*, uint64_t, cbool, uint32_t,
                     vector[uint8_t]&) except +raiseFileError
    cbool isFrameChunk(const uint8_t*, size_t)
    string decodeChunk(const XeloModule&, const uint8_t*, size_t, cbool, uint32_t*, uint64_t)
    string chunkValues(const uint8_t*, size_t, uint64_t&, cbool&)

cdef extern from "frame_scan.h" namespace "xelo::file" nogil:
    cdef struct FrameLocation:
        uint64_t offset
        FrameHeader header
    cdef struct Damage:
        uint64_t byteOffset
        uint64_t byteEnd
        string fault

cdef extern from "file_reader.h" namespace "xelo::file" nogil:
    cdef cppclass FileReader:
        FileReader(const XeloModule&, const ByteSource&) except +raiseFileError
        const FileInfo& info()
        uint64_t length()
        const vector[FrameLocation]& frames()
        const string& indexNote()
        const vector[Damage]& damage()
        void read(uint64_t, uint64_t, uint32_t*, cbool, unsigned) except +raiseFileError

cdef extern from "file_writer.h" namespace "xelo::file" nogil:
    cdef cppclass FileWriter:
        FileWriter(const XeloModule&, ByteSink&, const FileInfo&, string,
                   unsigned) except +raiseFileError
        void write(const uint32_t*, uint64_t) except +raiseFileError
        void finish() except +raiseFileError
        string abandon()
        uint64_t samplesPerWrite()

cdef extern from "verify_file.h" namespace "xelo::file" nogil:
    cdef cppclass VerifyReport:
        vector[string] faults
        vector[string] notes
        uint64_t frames
        uint64_t values
    VerifyReport verifyFile(const XeloModule&, const ByteSource&,
                            unsigned) except +raiseFileError

cdef extern from "recover_file.h" namespace "xelo::file" nogil:
    cdef cppclass LostValues:
        uint64_t firstValue
        uint64_t endValue
        cbool endKnown
        string fault
    cdef cppclass RecoverReport:
        uint64_t frames
        uint64_t values
        vector[LostValues] lost
        vector[string] notes
    RecoverReport recoverFile(const XeloModule&, const ByteSource&, ByteSink&,
                              const string&, unsigned) except +raiseFileError

cdef extern from "_file_glue.h" namespace "xelo::python" nogil:
    void setRate(FileInfo&, double)
    void setStart(FileInfo&, int64_t)
    cbool hasRate(const FileInfo&)
    double rateOf(const FileInfo&)
    cbool hasStart(const FileInfo&)
    int64_t startOf(const FileInfo&)
    int indexStateOf(const FileReader&)
    FileWriter* appendWriter(const XeloModule&, const string&, cbool,
                             uint32_t, unsigned, uint32_t, cbool,
                             const vector[uint32_t]&, int, uint32_t) except +raiseFileError
    string foreignTailOf(const FileReader&)
    cbool stoppedAppendOf(const FileReader&)
    vector[string] notesOf(const FileWriter&)
    FileWriter* newWriter(const XeloModule&, ByteSink&, const FileInfo&, string, unsigned,
                          uint32_t, cbool, const vector[uint32_t]&, uint32_t) except +raiseFileError
    cdef cppclass OverviewOut:
        vector[uint64_t] edges, runs
        vector[int64_t] least, greatest
        vector[uint64_t] lostFirst, lostEnd
        vector[string] lostFault
    void envelopeOf(FileReader&, uint64_t, uint64_t, uint64_t, unsigned,
                    OverviewOut&) except +raiseFileError
    void findIn(FileReader&, uint64_t, uint64_t, cbool, int64_t, cbool, int64_t, int64_t,
                unsigned, OverviewOut&) except +raiseFileError

setFileErrorType(FileError)

# The module _xelo loaded at its import; it stays loaded for the process's life.
cdef const XeloModule* _module = <const XeloModule*>PyCapsule_GetPointer(
    _xelo._module_capsule, b"xelo._xelo.XeloModule")


cdef cnp.ndarray _int64_array(const void* data, size_t count):
    """A new int64 array of `count` 8-byte values copied from data, with no list between."""
    cdef cnp.ndarray a = np.empty(<cnp.npy_intp>count, dtype=np.int64)
    if count:
        memcpy(cnp.PyArray_DATA(a), data, count * 8)
    return a


cdef _lost(OverviewOut& out):
    return [(out.lostFirst[i], out.lostEnd[i], out.lostFault[i].decode("utf-8", "replace"))
            for i in range(<cnp.npy_intp>out.lostFault.size())]


cdef class _Source:
    """An open file, read through pread by any number of readers at once."""
    cdef unique_ptr[FileSource] source

    def __cinit__(self, bytes path):
        cdef string name = path
        with nogil:
            self.source.reset(new FileSource(name))


cdef class _Reader:
    """One FileReader over a _Source (kept alive as long as the reader)."""
    cdef _Source owner
    cdef unique_ptr[FileReader] reader

    def __cinit__(self, _Source source):
        self.owner = source
        cdef const ByteSource* bytes_ = source.source.get()
        with nogil:
            self.reader.reset(new FileReader(deref(_module), deref(bytes_)))

    def describe(self):
        """The header and what reading found, as a dict."""
        cdef const FileInfo* info = &deref(self.reader).info()
        cdef const vector[FrameLocation]* frames = &deref(self.reader).frames()
        cdef cnp.npy_intp n = <cnp.npy_intp>frames.size()
        starts = np.empty(n, dtype=np.uint64)
        cdef uint64_t[::1] s = starts
        cdef cnp.npy_intp i
        for i in range(n):
            s[i] = deref(frames)[i].header.firstValue
        state = indexStateOf(deref(self.reader))
        cdef const vector[Damage]* found = &deref(self.reader).damage()
        damage = [(deref(found)[i].byteOffset, deref(found)[i].byteEnd,
                   deref(found)[i].fault.decode("utf-8", "replace"))
                  for i in range(<cnp.npy_intp>found.size())]
        return {
            "signed": info.isSigned,
            "channels": info.channels,
            "sample_bits": info.sampleBits,
            "frame_length": info.frameLength,
            "rate": rateOf(deref(info)) if hasRate(deref(info)) else None,
            "start": startOf(deref(info)) if hasStart(deref(info)) else None,
            "attributes": info.attributes.decode("utf-8", "replace"),
            "length": deref(self.reader).length(),
            "frame_starts": starts,
            "index": ("found", "missing", "damaged")[state],
            "index_note": deref(self.reader).indexNote().decode("utf-8", "replace"),
            "damage": damage,
            "tail": foreignTailOf(deref(self.reader)).decode("utf-8", "replace"),
            "stopped_append": stoppedAppendOf(deref(self.reader)),
            "attributes_fault": attributesFault(info.attributes).decode("utf-8", "replace"),
        }

    def envelope(self, uint64_t first, uint64_t end, uint64_t bins, unsigned threads):
        """(edges, least, greatest, lost) of samples [first, end) in `bins` bins:
        least and greatest int64, bins x channels; lost (first, end, fault) triples."""
        cdef OverviewOut out
        with nogil:
            envelopeOf(deref(self.reader), first, end, bins, threads, out)
        channels = deref(self.reader).info().channels
        edges = _int64_array(out.edges.data(), out.edges.size())
        least = _int64_array(out.least.data(), out.least.size()).reshape(-1, channels)
        greatest = _int64_array(out.greatest.data(), out.greatest.size()).reshape(-1, channels)
        return edges, least, greatest, _lost(out)

    def find(self, uint64_t first, uint64_t end, above, below, int64_t channel,
             unsigned threads):
        """(runs, lost): runs an int64 array of (first, end) rows."""
        cdef OverviewOut out
        cdef cbool has_above = above is not None, has_below = below is not None
        cdef int64_t a = above if has_above else 0
        cdef int64_t b = below if has_below else 0
        with nogil:
            findIn(deref(self.reader), first, end, has_above, a, has_below, b, channel, threads,
                   out)
        return _int64_array(out.runs.data(), out.runs.size()).reshape(-1, 2), _lost(out)

    def read(self, uint64_t first, uint64_t count, cnp.ndarray out, bint check,
             unsigned threads):
        """Values [first, first + count) of every channel into out (C-contiguous, 4-byte
        items, count x channels of them), on up to `threads` threads (0: every processor)."""
        cdef FileReader* reader = self.reader.get()
        cdef uint32_t channels = reader.info().channels
        if (not cnp.PyArray_IS_C_CONTIGUOUS(out) or cnp.PyArray_ITEMSIZE(out) != 4
                or <uint64_t>cnp.PyArray_SIZE(out) != count * channels):
            raise ValueError("xelo: internal: the output array does not fit the range")
        cdef uint32_t* data = <uint32_t*>cnp.PyArray_DATA(out)
        with nogil:
            reader.read(first, count, data, check, threads)


cdef class _Writer:
    """A FileWriter into a new file (through a temporary file renamed by commit) or appending to
    an existing one in place."""
    cdef unique_ptr[NewFileSink] sink
    cdef unique_ptr[FileWriter] writer
    cdef uint32_t channels

    def __dealloc__(self):
        # The writer first: its threads may still be writing frames into the sink.
        with nogil:
            self.writer.reset()
            self.sink.reset()

    @staticmethod
    def create(bytes path, bint signed, uint32_t channels, frame_length, rate, start,
               bytes attributes, unsigned threads, uint32_t max_order, pairs,
               uint8_t sample_bits, uint32_t level):
        cdef _Writer self = _Writer.__new__(_Writer)
        cdef FileInfo info
        info.isSigned = signed
        info.channels = channels
        info.sampleBits = sample_bits
        info.frameLength = defaultFrameLength(channels) if frame_length is None else frame_length
        if rate is not None:
            setRate(info, rate)
        if start is not None:
            setStart(info, start)
        info.attributes = attributes
        cdef string name = path
        cdef cbool pairs_given = pairs is not None
        cdef vector[uint32_t] firsts = pairs if pairs is not None else []
        self.channels = channels
        with nogil:
            self.sink.reset(new NewFileSink(name, True))
            self.writer.reset(newWriter(deref(_module), deref(self.sink), info, name, threads,
                                        max_order, pairs_given, firsts, level))
        return self

    @staticmethod
    def append(bytes path, bint signed, uint32_t channels, unsigned threads, uint32_t max_order,
               pairs, int unfinished, uint32_t level):
        """unfinished: 0 refuse, 1 keep, 2 undo."""
        cdef _Writer self = _Writer.__new__(_Writer)
        cdef string name = path
        cdef cbool pairs_given = pairs is not None
        cdef vector[uint32_t] firsts = pairs if pairs is not None else []
        self.channels = channels
        with nogil:
            self.writer.reset(appendWriter(deref(_module), name, signed, channels, threads,
                                           max_order, pairs_given, firsts, unfinished, level))
        return self

    def samples_per_write(self):
        """Samples a write() best holds (whole frames, several for each thread)."""
        return self._live().samplesPerWrite()

    def notes(self):
        """What an append did before writing, a line each."""
        cdef vector[string] notes = notesOf(deref(self._live()))
        return [n.decode("utf-8", "replace") for n in notes]

    cdef FileWriter* _live(self) except NULL:
        if self.writer.get() == NULL:
            raise ValueError("xelo: internal: the writer is finished or abandoned")
        return self.writer.get()

    def write(self, cnp.ndarray values):
        """Samples of every channel, C-contiguous, 4-byte items."""
        if not cnp.PyArray_IS_C_CONTIGUOUS(values) or cnp.PyArray_ITEMSIZE(values) != 4:
            raise ValueError("xelo: internal: the values are not contiguous 32-bit items")
        cdef uint64_t samples = <uint64_t>cnp.PyArray_SIZE(values) // self.channels
        cdef const uint32_t* data = <const uint32_t*>cnp.PyArray_DATA(values)
        cdef FileWriter* writer = self._live()
        if samples:
            with nogil:
                writer.write(data, samples)

    def finish(self):
        """Writes the last frame, the index and the trailer, and puts a new file in place."""
        cdef FileWriter* writer = self._live()
        cdef NewFileSink* sink = self.sink.get()
        with nogil:
            writer.finish()
            if sink != NULL:
                sink.commit()
        self.writer.reset()
        self.sink.reset()

    def abandon(self):
        """Drops the writer unfinished: a new file's temporary file is removed; an append is
        undone (the file as it was before it). Returns the line that says what became of an
        append, else ""."""
        cdef string said
        if self.writer.get() != NULL:
            with nogil:
                said = self.writer.get().abandon()
        self.writer.reset()
        self.sink.reset()
        return said.decode("utf-8", "replace")


def encode_chunk(cnp.ndarray values, bint signed, uint32_t level):
    """A chunk of 32-bit values (C-contiguous) as frames back to back, coded at level."""
    cdef const uint32_t* data = <const uint32_t*>cnp.PyArray_DATA(values)
    cdef uint64_t n = <uint64_t>cnp.PyArray_SIZE(values)
    cdef vector[uint8_t] out
    with nogil:
        encodeChunk(deref(_module), data, n, signed, level, out)
    if out.size() == 0:
        return b""
    cdef const char* first = <const char*>out.data()
    return first[:out.size()]


def is_frame_chunk(const uint8_t[::1] chunk):
    """Whether a chunk's bytes are frames (they start with the frame sync), not a block."""
    return isFrameChunk(&chunk[0], chunk.shape[0]) if chunk.shape[0] > 0 else False


def chunk_values(const uint8_t[::1] chunk):
    """(values, signed, fault): the values a chunk of frames holds and their kind, or the
    fault in words."""
    cdef uint64_t count = 0
    cdef cbool signed = False
    cdef string fault = chunkValues(&chunk[0], chunk.shape[0], count, signed) \
        if chunk.shape[0] > 0 else string(b"no frames")
    return count, signed, fault.decode("utf-8", "replace")


def decode_chunk(const uint8_t[::1] chunk, bint signed, cnp.ndarray out):
    """Decodes a chunk of frames into out (32-bit, C-contiguous, of the chunk's count): "" or
    the fault in words."""
    cdef uint32_t* data = <uint32_t*>cnp.PyArray_DATA(out)
    cdef uint64_t n = <uint64_t>cnp.PyArray_SIZE(out)
    cdef string fault
    with nogil:
        fault = decodeChunk(deref(_module), &chunk[0], chunk.shape[0], signed, data, n)
    return fault.decode("utf-8", "replace")


def values_crc32c(cnp.ndarray values):
    """CRC-32C of 32-bit values (any shape, C-contiguous), each as 4 little-endian bytes, as a
    frame's values check counts them."""
    if not cnp.PyArray_IS_C_CONTIGUOUS(values) or cnp.PyArray_ITEMSIZE(values) != 4:
        values = np.ascontiguousarray(values, dtype=np.uint32)
    cdef const uint32_t* data = <const uint32_t*>cnp.PyArray_DATA(values)
    cdef size_t n = <size_t>cnp.PyArray_SIZE(values)
    cdef uint32_t crc
    with nogil:
        crc = valuesCrc(data, n, 0)
    return crc


def refuse_reserved_keys(bytes attributes, str name):
    """The file layer's rule for a user's attributes: keys that begin "xelo." are the file's."""
    refuseReservedKeys(attributes, name.encode("utf-8"))


def verify(bytes path, unsigned threads):
    """(faults, notes, frames, values) of the file at path."""
    cdef string name = path
    cdef unique_ptr[FileSource] source
    cdef VerifyReport report
    with nogil:
        source.reset(new FileSource(name))
        report = verifyFile(deref(_module), deref(source), threads)
    return ([f.decode("utf-8", "replace") for f in report.faults],
            [n.decode("utf-8", "replace") for n in report.notes],
            report.frames, report.values)


def recover(bytes path, bytes out, bint replace, unsigned threads):
    """(frames, values, lost, notes) of recovering path into out; lost as (first, end or None,
    fault) triples."""
    cdef string name = path
    cdef string outName = out
    cdef unique_ptr[FileSource] source
    cdef unique_ptr[NewFileSink] sink
    cdef RecoverReport report
    with nogil:
        source.reset(new FileSource(name))
        sink.reset(new NewFileSink(outName, replace))
        report = recoverFile(deref(_module), deref(source), deref(sink), outName, threads)
        sink.get().commit()
    lost = [(l.firstValue, l.endValue if l.endKnown else None,
             l.fault.decode("utf-8", "replace")) for l in report.lost]
    return (report.frames, report.values, lost,
            [n.decode("utf-8", "replace") for n in report.notes])
