"""What saving, reading and the reports share: the file layer's facts, the values' dtypes and
their conversions, paths, start times, attributes and thread counts."""
import datetime
import json
import numbers
import os
import warnings

import numpy as np

from . import _file

_MAX_FRAME_LENGTH = _file.MAX_FRAME_LENGTH
_MAX_THREADS = _file.MAX_THREADS
# The file layer's defaults and limits, which the docstrings quote through _facts.
DEFAULT_FRAME_LENGTH = _file.DEFAULT_FRAME_LENGTH
MAX_ORDER = _file.MAX_ORDER
DEFAULT_LEVEL = _file.DEFAULT_LEVEL
MAX_LEVEL = _file.MAX_LEVEL
_FACTS = {"DEFAULT_FRAME_LENGTH": DEFAULT_FRAME_LENGTH, "MAX_ORDER": MAX_ORDER,
          "DEFAULT_LEVEL": DEFAULT_LEVEL, "MAX_LEVEL": MAX_LEVEL,
          "MANY_CHANNELS": _file.MAX_FRAME_VALUES // DEFAULT_FRAME_LENGTH}


def _facts(function):
    """The function with the file layer's facts put into its docstring, where it names them as
    {DEFAULT_FRAME_LENGTH} and the like, so that no copy of them can drift."""
    function.__doc__ = function.__doc__.format(**_FACTS)
    return function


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


def _checked_whole(name, value, most, kind="an integer", unit="", least=1):
    """value as an int from least to most: TypeError for what is no integer (bools included),
    ValueError outside the range, both naming the argument."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (numbers.Integral, np.integer)):
        raise TypeError(f"xelo: {name} must be {kind}, not {type(value).__name__}")
    if not least <= value <= most:
        raise ValueError(f"xelo: {name} must be {least} to {most}{unit}, not {value}")
    return int(value)


def _checked_threads(threads):
    """threads= as the file layer takes it: 0 for None (every processor this process may run
    on), else an integer from 1 to the most it takes."""
    if threads is None:
        return 0
    return _checked_whole("threads", threads, _MAX_THREADS, kind="an integer or None")
