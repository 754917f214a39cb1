"""Xelo files: values with their checksums, index, rate, start time and attributes.

    >>> xelo.save("rec.xelo", samples, rate=48000.0, attrs={"station": "ABC"})
    >>> with xelo.open("rec.xelo") as f:
    ...     part = f[480000:960000]      # decodes only the frames these samples lie in

Every byte is read and written by the project's C++ file layer (docs/file-format.md describes
them); this module turns numpy arrays and Python indexing into its calls.
"""
import datetime
import json
import numbers
import operator
import os
import warnings
from dataclasses import dataclass, field
from typing import List, Optional

import numpy as np

from . import _file
from ._xelo import FileError

_MAX_FRAME_LENGTH = _file.MAX_FRAME_LENGTH
# The file layer's defaults and limits, which the docstrings below quote through _facts.
DEFAULT_FRAME_LENGTH = _file.DEFAULT_FRAME_LENGTH
MAX_ORDER = _file.MAX_ORDER
_FACTS = {"DEFAULT_FRAME_LENGTH": DEFAULT_FRAME_LENGTH, "MAX_ORDER": MAX_ORDER,
          "MANY_CHANNELS": _file.MAX_FRAME_VALUES // DEFAULT_FRAME_LENGTH}


def _facts(function):
    """The function with the file layer's facts put into its docstring, where it names them as
    {DEFAULT_FRAME_LENGTH} and the like, so that no copy of them can drift."""
    function.__doc__ = function.__doc__.format(**_FACTS)
    return function
_MAX_THREADS = _file.MAX_THREADS

__all__ = ["save", "open", "verify", "recover", "XeloFile", "VerifyReport", "RecoverReport",
           "LostValues", "FileError", "UnfinishedFileWarning"]

_INT32 = np.dtype(np.int32)
_UINT32 = np.dtype(np.uint32)
# Narrow integers are kept widened to 32 bits, with their width in the header, and read back
# as the type they were: as the tool keeps a WAV's 16-bit samples.
_NARROW = {np.dtype(np.int8): 8, np.dtype(np.uint8): 8, np.dtype(np.int16): 16,
           np.dtype(np.uint16): 16}
# Nanoseconds in 64 bits reach from 1677 to 2262; the tool refuses the same times.
_START_LIMIT_SECONDS = (2**63 - 1) // 10**9 - 1
_UNFINISHED = {None: 0, "keep": 1, "undo": 2}


class UnfinishedFileWarning(RuntimeWarning):
    """A file opened without its index: its writer stopped, it was cut short, or an append to
    it stopped (its values may end short of what was written), or bytes not its own follow it.
    Its sound frames read as always; `warnings.simplefilter("error", UnfinishedFileWarning)`
    makes opening such a file an error."""
# Values handed to the writer at once when the array must be copied first (any layout but a
# C-contiguous one of native 32-bit values), so a copy costs at most this many samples.
_COPY_SAMPLES = 1 << 20


def _encoded_path(path):
    return os.fsencode(os.path.abspath(os.fspath(path)))


def _start_nanoseconds(start):
    """start (numpy.datetime64, datetime or ISO 8601 text; UTC unless it says otherwise) as
    nanoseconds since the Unix epoch, refused outside what 64 bits of them hold."""
    if isinstance(start, datetime.datetime):
        if start.tzinfo is not None:
            start = start.astimezone(datetime.timezone.utc).replace(tzinfo=None)
        value = np.datetime64(start, "us")
    elif isinstance(start, str):
        text = start.strip()
        if text[-1:] in ("Z", "z"):
            text = text[:-1]
        with warnings.catch_warnings():
            # numpy converts an explicit offset to UTC, and warns that it does.
            warnings.simplefilter("ignore", DeprecationWarning)
            try:
                value = np.datetime64(text)
            except ValueError as error:
                raise ValueError(f"xelo: start {start!r} is no ISO 8601 time: {error}") from None
    elif isinstance(start, (np.datetime64, datetime.date)):
        value = np.datetime64(start)
    else:
        raise TypeError("xelo: start must be a numpy.datetime64, a datetime or an ISO 8601 "
                        f"string, not {type(start).__name__}")
    if np.isnat(value):
        raise ValueError("xelo: start is NaT")
    # In seconds first: numpy turns a time past what nanoseconds hold into another time.
    seconds = int(value.astype("datetime64[s]").astype(np.int64))
    if not -_START_LIMIT_SECONDS <= seconds <= _START_LIMIT_SECONDS:
        raise ValueError(f"xelo: start {start!r} is outside 1678 to 2262, the times a file "
                         "holds to the nanosecond")
    return int(value.astype("datetime64[ns]").astype(np.int64))


def _attributes_text(attrs):
    if attrs is None:
        return b""
    if not isinstance(attrs, dict):
        raise TypeError(f"xelo: attrs must be a dict, not {type(attrs).__name__}")
    # NaN and infinities are no JSON: refused here rather than written as text no reader takes.
    text = json.dumps(attrs, ensure_ascii=False, allow_nan=False).encode("utf-8")
    _file.refuse_reserved_keys(text, "attrs")
    return text


def _narrowed(values, target):
    limits = np.iinfo(target)
    outside = np.flatnonzero((values < limits.min) | (values > limits.max))
    if outside.size:
        at = np.unravel_index(outside[0], values.shape)
        place = int(at[0]) if len(at) == 1 else tuple(int(i) for i in at)
        raise ValueError(f"xelo: {values.dtype} value {values[at]} at index {place} does not fit "
                         f"{target}; a file holds 8-, 16- and 32-bit integers")
    return values.astype(target)


def _as_samples(array):
    """The values as a (samples, channels) array of int32 or uint32 (a view when it can be;
    8- and 16-bit ones widened, 64-bit ones narrowed when every value fits), whether they are
    signed, and the sample width to record (0 for 32-bit values)."""
    values = np.asarray(array)
    dtype = values.dtype
    bits = _NARROW.get(dtype.newbyteorder("="), 0) if dtype.kind in "iu" else 0
    if bits:
        values = values.astype(_INT32 if dtype.kind == "i" else _UINT32)
        dtype = values.dtype
    elif dtype.kind in "iu" and dtype.itemsize == 8:
        # numpy's default integers (np.arange(10), a list of ints) are 64-bit: they are taken
        # as the 32-bit kind of the same signedness when every value fits it, as a 32-bit
        # array of them would be; the first that does not is named.
        values = _narrowed(values, _INT32 if dtype.kind == "i" else _UINT32)
        dtype = values.dtype
    if dtype.kind not in "iu" or dtype.itemsize != 4:
        hint = ("; convert with .astype(numpy.int32) (or uint32) if the values fit"
                if dtype.kind in "iub" else "")
        raise TypeError(f"xelo: a file holds 8-, 16- and 32-bit integers, not {dtype}{hint}")
    if values.ndim == 1:
        values = values.reshape(-1, 1)
    elif values.ndim != 2:
        raise ValueError(f"xelo: values must be one-dimensional, or two-dimensional as samples "
                         f"x channels, not {values.ndim}-dimensional")
    return values, dtype.kind == "i", bits


def _native(signed):
    return _INT32 if signed else _UINT32


def _dtype_of(signed, sample_bits):
    """What a file's values read back as: the narrow type of 8- and 16-bit samples, else the
    32-bit one."""
    if 1 <= sample_bits <= 8:
        return np.dtype(np.int8 if signed else np.uint8)
    if 9 <= sample_bits <= 16:
        return np.dtype(np.int16 if signed else np.uint16)
    return _native(signed)


# Samples handed to the writer at once (or what keeps its threads coding in place, if more): a
# KeyboardInterrupt between two of them undoes an append (or drops a new file) within a few
# frames' coding, not after the whole array.
_WRITE_SAMPLES = 1 << 22


@_facts
def save(path, array, rate=None, start=None, attrs=None, append=False, frame_length=None,
         threads=None, max_order=MAX_ORDER, pairs=None, unfinished=None):
    """Writes array into a Xelo file at path.

    array: int32 or uint32 values, one-dimensional (one channel) or two-dimensional as samples
    x channels (any memory layout; a non-contiguous or Fortran-order array is copied a part at
    a time). int8, uint8, int16 and uint16 values are kept widened, their width recorded, and
    read back as that type; int64 and uint64 values (numpy's default integers) are kept as
    int32 and uint32 when every one fits (ValueError names the first that does not). Other
    dtypes raise TypeError, other dimensions ValueError.
    rate: the sample rate in Hz (a float > 0), or None.
    start: the time of the first sample: numpy.datetime64, datetime (naive means UTC), or ISO
    8601 text such as "2026-12-23T10:00:00.25Z"; or None. Kept to the nanosecond, so it must
    lie between 1678 and 2262 (ValueError otherwise).
    attrs: a dict of anything JSON holds, kept as a JSON object; keys that begin "xelo." are
    the file's own (what recover records) and raise xelo.FileError.
    frame_length: samples per frame (default {DEFAULT_FRAME_LENGTH}, fewer for arrays of more
    than {MANY_CHANNELS} channels, whose frame would pass the most a frame holds): the unit a
    slice decodes and a checksum covers.
    threads: how many threads code the frames (default None: every processor this process may
    run on; 1 codes them on the calling thread). The file is the same for every count; the GIL
    is released while frames are coded.
    max_order: each stretch of a frame is predicted from up to this many values before it, 1
    to {MAX_ORDER} (default {MAX_ORDER}), whichever stores it smallest; 1 codes the values'
    steps alone.
    pairs: pairs of adjacent channels, as [(0, 1), (2, 3)], that a frame may store as one of
    them (or their mid) and their difference, when that is smaller; () for none; default None:
    the two channels of a two-channel array, none for more.

    A new file is written under a temporary name beside path (path + ".partial-" and six
    letters) and renamed into place only once it is whole, replacing any file there (keeping
    its mode) unless another process is writing that file; a failed save leaves nothing behind,
    and a temporary file a killed process left is removed by the next save of the same name.

    append=True adds the values to the end of the file at path in place (or writes a new file
    when there is none), all or nothing: the values must be of its dtype and channel count, and
    it keeps its rate, start, attributes and frame length (rate, start and attrs, when given,
    must equal the file's). Only the file's index and what follows it are rewritten, once a
    journal beside it (path + ".append-journal") holds what undoing needs: an append that
    raises (a full disk, KeyboardInterrupt) is undone before the exception leaves, the file
    as it was, byte for byte; one the process died in is found by the next append, which
    refuses until told what to do. A file left unfinished (no index: its writer stopped, or it
    was cut short) is refused too. unfinished="undo" undoes what a stopped append left, then
    appends; unfinished="keep" keeps the whole frames such a file holds and appends after them.
    """
    if unfinished not in _UNFINISHED:
        raise ValueError(f'xelo: unfinished must be None, "keep" or "undo", not {unfinished!r}')
    values, signed, sample_bits = _as_samples(array)
    threads = _checked_threads(threads)
    max_order = _checked_max_order(max_order)
    firsts = _checked_pairs(pairs, values.shape[1])
    rate = _checked_rate(rate)
    frame_length = _checked_frame_length(frame_length)
    encoded = _encoded_path(path)
    channels = values.shape[1]
    if append and os.path.exists(path):
        _check_append(path, values, signed, sample_bits, rate, start, attrs, frame_length)
        writer = _file._Writer.append(encoded, signed, channels, threads, max_order, firsts,
                                      _UNFINISHED[unfinished])
        for note in writer.notes():
            warnings.warn(f"xelo: {note}", UnfinishedFileWarning, stacklevel=2)
    else:
        writer = _file._Writer.create(
            encoded, signed, channels, frame_length, rate,
            None if start is None else _start_nanoseconds(start), _attributes_text(attrs),
            threads, max_order, firsts, sample_bits)
    try:
        native = _native(signed)
        contiguous = values.flags.c_contiguous and values.dtype == native
        whole = writer.samples_per_write()  # whole frames: none waits in a copy for the next call
        step = whole * max(1, _WRITE_SAMPLES // whole) if contiguous else _COPY_SAMPLES
        for first in range(0, len(values), step):
            part = values[first:first + step]
            writer.write(part if contiguous else np.ascontiguousarray(part, dtype=native))
        writer.finish()
    except BaseException as error:
        said = writer.abandon()
        if said and hasattr(error, "add_note"):
            error.add_note(f"xelo: {said}")
        raise


def _checked_max_order(max_order):
    """max_order as an int 1 to MAX_ORDER."""
    if isinstance(max_order, (bool, np.bool_)) or not isinstance(
            max_order, (numbers.Integral, np.integer)):
        raise TypeError(f"xelo: max_order must be an integer, not {type(max_order).__name__}")
    if not 1 <= max_order <= MAX_ORDER:
        raise ValueError(f"xelo: max_order must be 1 to {MAX_ORDER}, not {max_order}")
    return int(max_order)


def _checked_pairs(pairs, channels):
    """pairs as the first channel of each, checked against the array's channels; None stays
    None (the writer's default)."""
    if pairs is None:
        return None
    given = []
    for pair in pairs:
        try:
            left, right = pair
        except (TypeError, ValueError):
            left = right = None
        if not all(isinstance(c, (numbers.Integral, np.integer))
                   and not isinstance(c, (bool, np.bool_)) for c in (left, right)):
            raise TypeError(f"xelo: pairs must hold pairs of channels such as (0, 1), not "
                            f"{pair!r}")
        given.append((int(left), int(right)))
    fault = _file.pairs_fault(given, channels)
    if fault:
        raise ValueError(f"xelo: pairs: {fault}")
    return [left for left, _ in given]


def _checked_rate(rate):
    """The rate as a float, refusing what is no number of hertz (text, bools)."""
    if rate is None:
        return None
    if isinstance(rate, (bool, np.bool_)) or not isinstance(rate, (numbers.Real, np.number)):
        raise TypeError(f"xelo: rate must be a number of hertz, not {type(rate).__name__}")
    return float(rate)


def _checked_threads(threads):
    """threads= as the file layer takes it: 0 for None (every processor this process may run
    on), else an integer from 1 to the most it takes."""
    if threads is None:
        return 0
    if isinstance(threads, (bool, np.bool_)) or not isinstance(
            threads, (numbers.Integral, np.integer)):
        raise TypeError(f"xelo: threads must be an integer or None, not {type(threads).__name__}")
    if not 1 <= threads <= _MAX_THREADS:
        raise ValueError(f"xelo: threads must be 1 to {_MAX_THREADS}, not {threads}")
    return int(threads)


def _checked_frame_length(frame_length):
    """The frame length as an int, refusing fractions and values outside its limits."""
    if frame_length is None:
        return None
    if isinstance(frame_length, (bool, np.bool_)) or not isinstance(
            frame_length, (numbers.Integral, np.integer)):
        raise TypeError(f"xelo: frame_length must be an integer number of samples, not "
                        f"{type(frame_length).__name__}")
    if not 1 <= frame_length <= _MAX_FRAME_LENGTH:
        raise ValueError(f"xelo: frame_length must be 1 to {_MAX_FRAME_LENGTH} samples, not "
                         f"{frame_length}")
    return int(frame_length)


def _check_append(path, values, signed, sample_bits, rate, start, attrs, frame_length):
    with warnings.catch_warnings():
        # An unfinished file is the append's to refuse (or keep or undo), with the words for it.
        warnings.simplefilter("ignore", UnfinishedFileWarning)
        existing = open(path)
    with existing:
        dtype = _dtype_of(signed, sample_bits)
        if existing.dtype != dtype or existing.channels != values.shape[1]:
            raise ValueError(f"xelo: {os.fspath(path)} holds {existing.channels} channel(s) of "
                             f"{existing.dtype}; cannot append {values.shape[1]} of {dtype}")
        kept = []
        if rate is not None and existing.rate != float(rate):
            kept.append(f"rate {existing.rate}")
        if start is not None and existing.start != np.datetime64(_start_nanoseconds(start), "ns"):
            kept.append(f"start {existing.start}")
        if attrs is not None and existing.attrs != json.loads(_attributes_text(attrs) or "{}"):
            kept.append(f"attrs {existing.attrs}")
        if frame_length is not None and existing.frame_length != frame_length:
            kept.append(f"frame length {existing.frame_length}")
        if kept:
            raise ValueError(f"xelo: appending keeps what {os.fspath(path)} says; it has "
                             + ", ".join(kept))


def open(path, check=False, threads=None):  # noqa: A001 (the package's name for it, as gzip.open)
    """Opens the Xelo file at path for reading, as a XeloFile.

    Every frame read is checked by the CRC of its stored bytes before it is decoded and by the
    CRC of its values after. check=True also holds every block whole, as verify does (about a
    fifth more time). threads: how many threads decode the frames of a read that spans several
    (default None: every processor this process may run on; 1 decodes on the calling thread;
    under Dask, whose workers already share the cores, 1 is the better choice). Raises
    FileNotFoundError for no file, xelo.FileError for one that is not a readable Xelo file.
    """
    return XeloFile(path, check, threads)


class XeloFile:
    """A Xelo file open for reading, indexed like a read-only numpy array.

    shape is (samples,) for one channel, (samples, channels) otherwise. Indexing (integers,
    slices with any step, integer arrays, and a tuple with a channel index) decodes only the
    frames the selection touches and returns a new numpy array. numpy.asarray(f) reads it all.
    Every frame read is checked by its CRCs: damage raises xelo.FileError naming the file,
    the frame and its value range, and never returns wrong values.

    A XeloFile pickles as its path (and check flag), so Dask's distributed scheduler can send
    it to workers, which open the file again. Threads may index one XeloFile at once.
    """

    def __init__(self, path, check=False, threads=None):
        self._path = os.path.abspath(os.fspath(path))
        self._check = bool(check)
        self._threads_given = threads
        self._threads = _checked_threads(threads)
        stat = os.stat(self._path)  # FileNotFoundError and the like, as open() raises them
        self._stamp = (stat.st_mtime_ns, stat.st_size)
        self._source = _file._Source(os.fsencode(self._path))
        reader = _file._Reader(self._source)
        self._readers = [reader]
        about = reader.describe()
        self._about = about
        self._starts = about["frame_starts"].astype(np.int64)
        self._dtype = _dtype_of(about["signed"], about["sample_bits"])
        n, channels = about["length"], about["channels"]
        self._shape = (n,) if channels == 1 else (n, channels)
        self._start = None if about["start"] is None else np.datetime64(about["start"], "ns")
        self._attributes = about["attributes"]
        # A file read without its index (its writer stopped, or the index is damaged) or with
        # damage opens, so that its sound frames can be read, but never quietly: its length
        # may be short of what was written.
        if about["index_note"] or about["damage"]:
            lines = [about["index_note"]] if about["index_note"] else []
            # Bytes not the file's are named once, by the index's note.
            lines += [f"bytes {d[0]} to {d[1] - 1}: {d[2]}" for d in about["damage"]
                      if not about["tail"] or d[2] != about["tail"]]
            warnings.warn(f"xelo: {self._path}: " + "; ".join(lines) +
                          f" ({self._shape[0]} samples readable; xelo.verify tells more)",
                          UnfinishedFileWarning, stacklevel=3)

    # What the header and the reading of it say.

    @property
    def path(self):
        return self._path

    @property
    def shape(self):
        """(samples,) for one channel, (samples, channels) for more."""
        return self._shape

    @property
    def dtype(self):
        return self._dtype

    @property
    def ndim(self):
        return len(self._shape)

    @property
    def channels(self):
        return self._about["channels"]

    @property
    def rate(self):
        """The sample rate in Hz, or None."""
        return self._about["rate"]

    @property
    def start(self):
        """The time of the first sample as numpy.datetime64 (ns, UTC), or None."""
        return self._start

    @property
    def frame_length(self):
        """Samples per frame; the last frame, and the last of each append, may be shorter."""
        return self._about["frame_length"]

    @property
    def sample_bits(self):
        """The width the values came from (audio), or None when the file does not say."""
        return self._about["sample_bits"] or None

    @property
    def check(self):
        """Whether reads hold every block whole too (open(path, check=True))."""
        return self._check

    @property
    def attrs(self):
        """The attributes, a new dict each time (the file is read-only). Attributes no writer of
        ours writes (not a JSON object, not UTF-8, holding NUL, nested past what a reader
        takes) raise xelo.FileError, as verify names them."""
        if not self._attributes:
            return {}
        fault = self._about["attributes_fault"]
        if fault:
            raise FileError(f"{self._path}: header: {fault}")
        try:
            parsed = json.loads(self._attributes)
        except (ValueError, RecursionError) as error:
            raise FileError(f"{self._path}: header: the attributes cannot be read: "
                            f"{error}") from None
        if not isinstance(parsed, dict):
            raise FileError(f"{self._path}: header: the attributes are not a JSON object")
        return parsed

    @property
    def size(self):
        return int(np.prod(self.shape))

    @property
    def nbytes(self):
        return self.size * 4

    @property
    def frames(self):
        """The number of frames found."""
        return len(self._starts)

    @property
    def index_state(self):
        """"found", "missing" or "damaged": how the frames were found (when not "found", by
        scanning; index_note says why)."""
        return self._about["index"]

    @property
    def index_note(self):
        return self._about["index_note"]

    @property
    def damage(self):
        """What scanning found between frames: (byte offset, byte end, fault) triples."""
        return list(self._about["damage"])

    @property
    def closed(self):
        return self._source is None

    def __len__(self):
        return self.shape[0]

    def __repr__(self):
        shape = " x ".join(str(n) for n in self.shape)
        parts = [f"{shape} {self.dtype}"]
        if self.rate is not None:
            parts.append(f"rate {self.rate:g} Hz")
        if self.start is not None:
            parts.append(f"start {self.start}Z")
        parts.append(f"{self.frames} frame{'s' if self.frames != 1 else ''}")
        if self.index_state != "found":
            parts.append(f"index {self.index_state}")
        if self.closed:
            parts.append("closed")
        return f"<xelo.XeloFile {self._path!r}: {', '.join(parts)}>"

    # Opening and closing.

    def close(self):
        """Closes the file; indexing it afterwards raises ValueError."""
        self._source = None
        self._readers = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __reduce__(self):
        return (open, (self._path, self._check, self._threads_given))

    def __dask_tokenize__(self):
        return ("xelo.XeloFile", self._path, self._check, self._stamp)

    # Reading.

    def read(self, start=0, stop=None, threads=None):
        """Samples [start, stop) (stop None: to the end) of every channel as a new array, as
        f[start:stop] gives them, decoded on `threads` threads (default: those open() was
        given)."""
        n = self.shape[0]
        stop = n if stop is None else stop
        for name, value in (("start", start), ("stop", stop)):
            if isinstance(value, (bool, np.bool_)) or not isinstance(
                    value, (numbers.Integral, np.integer)):
                raise TypeError(f"xelo: {name} must be an integer, not {type(value).__name__}")
        if not 0 <= start <= stop <= n:
            raise IndexError(f"xelo: samples {start} to {stop} are not within the file's {n}")
        threads = self._threads if threads is None else _checked_threads(threads)
        return self._read(int(start), int(stop - start), threads)

    def _read(self, first, count, threads=None):
        """Samples [first, first + count) of every channel as a new array."""
        if self._source is None:
            raise ValueError(f"xelo: {self._path} is closed")
        shape = (count, self.channels) if self.ndim == 2 else (count,)
        wide = _native(self._dtype.kind == "i")
        out = np.empty(shape, wide)
        if count == 0:
            return out.astype(self._dtype)
        try:
            reader = self._readers.pop()
        except IndexError:
            reader = self._another_reader()
        try:
            reader.read(first, count, out, self._check,
                        self._threads if threads is None else threads)
        finally:
            if self._source is not None:
                self._readers.append(reader)
        if self._dtype == wide:
            return out
        narrow = out.astype(self._dtype)
        if not np.array_equal(narrow, out):
            bad = int(np.flatnonzero(narrow.ravel() != out.ravel())[0])
            raise FileError(f"{self._path}: value {out.ravel()[bad]} (sample "
                            f"{first + bad // self.channels}) does not fit the header's "
                            f"{self.sample_bits}-bit samples")
        return narrow

    def _another_reader(self):
        reader = _file._Reader(self._source)
        about = reader.describe()
        if about["length"] != self.shape[0] or len(about["frame_starts"]) != self.frames:
            raise FileError(f"{self._path}: the file changed since it was opened")
        return reader

    def _take(self, indices):
        """The samples at indices (ascending, distinct, in range), reading the frames they lie
        in one at a time, so no more than a frame's values are held beyond the result."""
        out = np.empty((len(indices),) + self.shape[1:], self.dtype)
        if len(indices) == 0:
            return out
        frame = np.searchsorted(self._starts, indices, side="right") - 1
        bounds = np.flatnonzero(np.diff(frame)) + 1
        for low, high in zip(np.concatenate(([0], bounds)),
                             np.concatenate((bounds, [len(indices)]))):
            first, last = int(indices[low]), int(indices[high - 1])
            out[low:high] = self._read(first, last - first + 1)[indices[low:high] - first]
        return out

    def _rows(self, key):
        n = self.shape[0]
        if isinstance(key, slice):
            picked = range(*key.indices(n))
            if len(picked) == 0:
                return self._read(0, 0)
            low = min(picked[0], picked[-1])
            if abs(picked.step) == 1:
                rows = self._read(low, len(picked))
            else:
                rows = self._take(np.arange(low, max(picked[0], picked[-1]) + 1,
                                            abs(picked.step), dtype=np.int64))
            return rows if picked.step > 0 else rows[::-1]
        if isinstance(key, (bool, np.bool_)):
            raise IndexError("xelo: a bool is no index")
        try:
            i = operator.index(key)
        except TypeError:
            pass
        else:
            if not -n <= i < n:
                raise IndexError(f"xelo: index {i} is out of range for {n} samples")
            return self._read(i % n, 1)[0]
        picked = np.asarray(key)
        if picked.size == 0 and picked.ndim == 1:
            picked = picked.astype(np.int64)  # [] selects nothing, as in numpy
        if picked.dtype == bool:
            if picked.shape != (n,):
                raise IndexError(f"xelo: a mask must have {n} entries, not {picked.shape}")
            return self._take(np.flatnonzero(picked))
        if picked.dtype.kind not in "iu" or picked.ndim != 1:
            raise IndexError("xelo: samples are selected by an integer, a slice, or a "
                             f"one-dimensional array of integers or bools, not {key!r}")
        picked = picked.astype(np.int64)
        if len(picked) and (picked.min() < -n or picked.max() >= n):
            raise IndexError(f"xelo: an index is out of range for {n} samples")
        picked = np.where(picked < 0, picked + n, picked)
        unique, inverse = np.unique(picked, return_inverse=True)
        return self._take(unique)[inverse]

    def __getitem__(self, key):
        keys = key if isinstance(key, tuple) else (key,)
        if any(k is Ellipsis for k in keys):
            at = next(i for i, k in enumerate(keys) if k is Ellipsis)
            if any(k is Ellipsis for k in keys[at + 1:]):
                raise IndexError("xelo: an index can only have a single ellipsis")
            fill = (slice(None),) * (self.ndim - len(keys) + 1)
            keys = keys[:at] + fill + keys[at + 1:]
        if len(keys) > self.ndim:
            raise IndexError(f"xelo: too many indices: the file is {self.ndim}-dimensional")
        if any(k is None for k in keys):
            raise IndexError("xelo: numpy.newaxis is not taken; index the result instead")
        if len(keys) == 2 and isinstance(keys[1], (int, np.integer)):
            channels = self.shape[1]
            if not -channels <= keys[1] < channels:
                raise IndexError(f"xelo: channel {keys[1]} is out of range for {channels} "
                                 f"channels")
        rows = self._rows(keys[0] if keys else slice(None))
        if len(keys) < 2:
            return rows
        channel = keys[1]
        if not isinstance(keys[0], slice) and np.ndim(keys[0]) > 0 and np.ndim(channel) > 0:
            raise IndexError("xelo: arrays index samples or channels, not both at once")
        return rows[channel] if rows.ndim == 1 else rows[:, channel]

    def __array__(self, dtype=None, copy=None):
        values = self._read(0, self.shape[0])
        return values if dtype is None else values.astype(dtype, copy=False)

    def __iter__(self):
        step = max(1, self.frame_length)
        for first in range(0, self.shape[0], step):
            yield from self[first:first + step]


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
