"""xelo.open and XeloFile: a Xelo file read like a read-only numpy array, decoding only the
frames an index touches."""
import json
import numbers
import operator
import os
import warnings

import numpy as np

from . import _file
from ._xelo import FileError
from ._common import UnfinishedFileWarning, _checked_threads, _dtype_of, _native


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

    def read(self, first=0, stop=None, threads=None):
        """Samples [first, stop) (stop None: to the end) of every channel as a new array, as
        f[first:stop] gives them, decoded on `threads` threads (default: those open() was
        given). A sample is a value of every channel; `first` counts samples, where the
        file's `start` is the time of its first one."""
        n = self.shape[0]
        stop = n if stop is None else stop
        for name, value in (("first", first), ("stop", stop)):
            if isinstance(value, (bool, np.bool_)) or not isinstance(
                    value, (numbers.Integral, np.integer)):
                raise TypeError(f"xelo: {name} must be an integer, not {type(value).__name__}")
        if not 0 <= first <= stop <= n:
            raise IndexError(f"xelo: samples {first} to {stop} are not within the file's {n}")
        threads = self._threads if threads is None else _checked_threads(threads)
        return self._read(int(first), int(stop - first), threads)

    # Overviews, from the index's least and greatest values of each frame.

    def _span(self, start, stop, empty=False):
        n = self.shape[0]
        start = 0 if start is None else start
        stop = n if stop is None else stop
        for name, value in (("start", start), ("stop", stop)):
            if isinstance(value, (bool, np.bool_)) or not isinstance(
                    value, (numbers.Integral, np.integer)):
                raise TypeError(f"xelo: {name} must be an integer, not {type(value).__name__}")
        if not (0 <= start <= stop <= n and (empty or start < stop)):
            raise IndexError(f"xelo: samples {start} to {stop} are not a range within the "
                             f"file's {n}")
        if self._source is None:
            raise ValueError(f"xelo: {self._path} is closed")
        return int(start), int(stop)

    def _channel(self, channel):
        if channel is None:
            return -1
        if isinstance(channel, (bool, np.bool_)) or not isinstance(
                channel, (numbers.Integral, np.integer)):
            raise TypeError(f"xelo: channel must be an integer, not {type(channel).__name__}")
        if not 0 <= channel < self.channels:
            raise IndexError(f"xelo: channel {channel} is out of range for {self.channels} "
                             "channels")
        return int(channel)

    def _overview(self, how, *args):
        try:
            reader = self._readers.pop()
        except IndexError:
            reader = self._another_reader()
        try:
            result = getattr(reader, how)(*args)
        finally:
            if self._source is not None:
                self._readers.append(reader)
        lost = result[-1]
        if lost:
            first, end, fault = lost[0]
            raise FileError(f"{self._path}: samples {first} to {end - 1} could not be read: "
                            f"{fault}")
        return result[:-1]

    def envelope(self, bins, start=None, stop=None, channel=None, threads=None):
        """The least and greatest value of each of `bins` bins of samples [start, stop) (the
        whole file by default): (least, greatest, edges), where bin i holds samples
        edges[i] to edges[i + 1] - 1. least and greatest are arrays of the file's dtype, of
        shape (bins,) for one channel (or `channel` given), else (bins, channels); edges is
        int64, of bins + 1 entries.

        The bins split the range evenly; where each is at least a frame long, its edges move to
        the nearest frame boundary (by less than half a frame), so that the index answers each
        frame whole and only the frames the range's own ends cut are decoded. Narrower bins
        stay even and the frames they touch are decoded. Either way each bin's values are
        exactly its samples' least and greatest (numpy's min and max over
        f[edges[i]:edges[i + 1]]). Fewer samples than bins give a bin a sample. Frames decode
        on `threads` threads (default: those open() was given). A frame that had to be decoded
        and fails its checks raises xelo.FileError; values taken from the index are not held to
        the frames (xelo.verify does that).
        """
        if isinstance(bins, (bool, np.bool_)) or not isinstance(bins, (numbers.Integral,
                                                                        np.integer)):
            raise TypeError(f"xelo: bins must be an integer, not {type(bins).__name__}")
        if bins < 1:
            raise ValueError(f"xelo: bins must be at least 1, not {bins}")
        start, stop = self._span(start, stop)
        c = self._channel(channel)
        threads = self._threads if threads is None else _checked_threads(threads)
        edges, least, greatest = self._overview("envelope", start, stop, int(bins), threads)
        if c >= 0:
            least, greatest = least[:, c], greatest[:, c]
        elif self.ndim == 1:
            least, greatest = least[:, 0], greatest[:, 0]
        return least.astype(self._dtype), greatest.astype(self._dtype), edges

    def find(self, above=None, below=None, channel=None, start=None, stop=None, threads=None):
        """The runs of samples of [start, stop) (the whole file by default) where a value of
        `channel` (default: any channel) is greater than `above` or less than `below`, as an
        int64 array of (first, stop) rows: samples first to stop - 1 pass. Frames whose least
        and greatest values in the index cannot pass are skipped; the others are decoded on
        `threads` threads (a failing one raises xelo.FileError). An empty range finds none."""
        if above is None and below is None:
            raise TypeError("xelo: find takes above=, below= or both")
        for name, value in (("above", above), ("below", below)):
            if value is not None and (isinstance(value, (bool, np.bool_)) or not isinstance(
                    value, (numbers.Integral, np.integer))):
                raise TypeError(f"xelo: {name} must be an integer, not {type(value).__name__}")
        # Bounds past what 32-bit values reach pass all or nothing, as the same bound within.
        clip = (lambda v: None if v is None else int(min(max(v, -2**40), 2**40)))
        start, stop = self._span(start, stop, empty=True)
        c = self._channel(channel)
        if start == stop:
            return np.empty((0, 2), np.int64)
        threads = self._threads if threads is None else _checked_threads(threads)
        (runs,) = self._overview("find", start, stop, clip(above), clip(below), c, threads)
        return runs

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
