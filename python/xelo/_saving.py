"""xelo.save: numpy arrays into a new Xelo file, or appended to one, all or nothing."""
import json
import numbers
import os
import warnings

import numpy as np

from . import _file
from ._common import (_MAX_FRAME_LENGTH, _UNFINISHED, DEFAULT_LEVEL, MAX_LEVEL, MAX_ORDER,
                      UnfinishedFileWarning,
                      _as_samples, _attributes_text, _checked_threads, _checked_whole, _dtype_of,
                      _encoded_path, _facts, _native, _start_nanoseconds)
from ._reading import open

# Values handed to the writer at once when the array must be copied first (any layout but a
# C-contiguous one of native 32-bit values), so a copy costs at most this many samples.
_COPY_SAMPLES = 1 << 20
# Samples handed to the writer at once (or what keeps its threads coding in place, if more): a
# KeyboardInterrupt between two of them undoes an append (or drops a new file) within a few
# frames' coding, not after the whole array.
_WRITE_SAMPLES = 1 << 22


@_facts
def save(path, array, rate=None, start=None, attrs=None, append=False, frame_length=None,
         threads=None, max_order=MAX_ORDER, pairs=None, unfinished=None, level=DEFAULT_LEVEL):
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
    level: how hard the writer looks for the fewest bytes, 0 to {MAX_LEVEL} (default
    {DEFAULT_LEVEL}). 0 stores the codec's blocks (and plain or packed values) only, a file that
    readers of version 2 read; above it a stretch may be stored as a linear predictor's
    residuals, and higher levels write more slowly for smaller files that read as fast. An
    append to a file of an older version keeps to what its readers read.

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
    level = _checked_whole("level", level, MAX_LEVEL, least=0)
    firsts = _checked_pairs(pairs, values.shape[1])
    rate = _checked_rate(rate)
    frame_length = _checked_frame_length(frame_length)
    encoded = _encoded_path(path)
    channels = values.shape[1]
    if append and os.path.exists(path):
        _check_append(path, values, signed, sample_bits, rate, start, attrs, frame_length)
        writer = _file._Writer.append(encoded, signed, channels, threads, max_order, firsts,
                                      _UNFINISHED[unfinished], level)
        for note in writer.notes():
            warnings.warn(f"xelo: {note}", UnfinishedFileWarning, stacklevel=2)
    else:
        writer = _file._Writer.create(
            encoded, signed, channels, frame_length, rate,
            None if start is None else _start_nanoseconds(start), _attributes_text(attrs),
            threads, max_order, firsts, sample_bits, level)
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
    return _checked_whole("max_order", max_order, MAX_ORDER)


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


def _checked_frame_length(frame_length):
    """The frame length as an int, refusing fractions and values outside its limits."""
    if frame_length is None:
        return None
    return _checked_whole("frame_length", frame_length, _MAX_FRAME_LENGTH,
                          kind="an integer number of samples", unit=" samples")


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
