"""Reads a directory of Xelo files, one per channel and day, as one Dask array, and computes every
hour's mean, minimum and maximum of every channel on the workers of a Dask cluster.

    /usr/bin/python3 examples/dask_files.py [--days N] [--channels N] [--rate HZ]
                                            [--dir DIRECTORY] [SCHEDULER_ADDRESS]

The workers first write the files, a week of three 24-bit sensor channels by default, each file
one channel's day with its channel's name in its attributes and its midnight as its start time,
written by xelo.save on the worker that generated it. The driver then opens them all with
xelo.open (which reads only their headers and indexes), puts each channel's days end to end and
the channels side by side, and asks for the hourly figures; the workers decode the frames they
need. The figures are checked, exactly, against numpy on the same values generated again on the
driver. The default rate of 20 Hz keeps the run to seconds; --rate 1000 makes it a week of three
1 kHz channels (6 * 10^8 values each).

Without an address it starts a local cluster of two worker processes. With one (for example
tcp://scheduler:8786) the same code runs on that cluster, which needs the xelo package installed
on every worker and --dir, a directory on a file system every worker reaches under the same path
(NFS, a shared volume): the files are written and opened on the workers, and only their paths
travel in the task graph, never their bytes. Without --dir the files go to a temporary directory
that is removed afterwards, which only a local cluster can share; files written to a --dir are
kept, replacing any of the same names.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time
from dataclasses import dataclass
from typing import List

import dask
import dask.array as da
import numpy as np
from distributed import Client, LocalCluster

import xelo

CHANNELS = ["temperature", "pressure", "humidity", "wind", "light", "strain"]
FIRST_DAY = np.datetime64("2026-12-14", "ns")
DAY = np.timedelta64(86_400, "s")
DEFAULT_FRAME_LENGTH = xelo.DEFAULT_FRAME_LENGTH  # what xelo.save writes when not told


@dataclass
class Directory:
    """The files of a directory joined into one array: array[channel, sample]."""
    array: da.Array
    channels: List[str]  # the names of array's rows, in order
    rate: float
    start: np.datetime64  # of sample 0
    files: List[xelo.XeloFile]  # open on the driver; close() closes them

    def close(self):
        for f in self.files:
            f.close()


def open_directory(directory, chunk_samples=1 << 20):
    """Opens every *.xelo file in directory as one dask array of shape (channels, samples).

    Each file holds one channel (its "channel" attribute names it) from its start time on. A
    channel's files are joined in the order of their starts and must follow on from one another
    without a gap or an overlap; every channel must have files of the same lengths and starts,
    the same rate and the same dtype. Each file is its own run of chunks of about chunk_samples,
    a whole number of its frames, so that no frame is decoded by two tasks. Raises ValueError
    naming the file that breaks a rule; the caller closes the returned Directory.
    """
    names = sorted(n for n in os.listdir(directory) if n.endswith(".xelo"))
    if not names:
        raise ValueError(f"{directory}: no .xelo files")
    files = []
    try:
        by_channel = {}
        for name in names:
            f = xelo.open(os.path.join(directory, name))
            files.append(f)
            channel = f.attrs.get("channel")
            if f.ndim != 1 or channel is None or f.start is None or f.rate is None:
                raise ValueError(f"{f.path}: not one channel with a \"channel\" attribute, a "
                                 "start time and a rate")
            by_channel.setdefault(str(channel), []).append(f)
        channels = sorted(by_channel)
        first = sorted(by_channel[channels[0]], key=lambda f: f.start)
        rows = []
        for channel in channels:
            days = sorted(by_channel[channel], key=lambda f: f.start)
            if len(days) != len(first):
                raise ValueError(f"{directory}: channel {channel} has {len(days)} files, "
                                 f"{channels[0]} {len(first)}")
            for f, model in zip(days, first):
                if (f.start, len(f), f.rate, f.dtype) != (model.start, len(model), model.rate,
                                                          model.dtype):
                    raise ValueError(f"{f.path}: its start, length, rate or dtype is not "
                                     f"{model.path}'s")
            for before, after in zip(days, days[1:]):
                period_ns = 1e9 / before.rate
                gap_ns = (after.start - before.start) / np.timedelta64(1, "ns") - \
                    len(before) * period_ns
                if abs(gap_ns) >= period_ns / 2:
                    raise ValueError(f"{after.path}: starts {gap_ns / 1e9:+.6g} s from the end "
                                     f"of {before.path}")
            # Chunks of whole frames: a frame is the unit a read decodes, and one that two chunks
            # shared would be decoded by both.
            rows.append(da.concatenate(
                [da.from_array(f, chunks=max(1, chunk_samples // f.frame_length) * f.frame_length)
                 for f in days]))
        return Directory(da.stack(rows), channels, first[0].rate, first[0].start, files)
    except BaseException:
        for f in files:
            f.close()
        raise


def frame_length_for(rate):
    """The longest frame, up to xelo.save's default, that an hour holds a whole number of, so
    that chunks of whole frames can be hours."""
    hour = 3600 * rate
    return next(hour // k for k in range(1, hour + 1)
                if hour % k == 0 and hour // k <= DEFAULT_FRAME_LENGTH)


def day_values(channel, day, rate):
    """One channel's day: a daily swing, a drift over the days, a slow wobble and sensor noise,
    in 24 bits; made an hour at a time so that the float temporaries stay small at any rate."""
    samples = 86_400 * rate
    out = np.empty(samples, np.int32)
    hour = 3600 * rate
    rng = np.random.default_rng([channel, day])
    for first in range(0, samples, hour):
        t = np.arange(first, first + hour) / rate + day * 86_400  # seconds from the first day
        level = (2_000_000 * np.sin(2 * np.pi * (t / 86_400 + channel / 7))
                 + 40_000 * (channel - 1) * t / 86_400
                 + 30_000 * np.sin(2 * np.pi * t / (600 + 90 * channel)))
        out[first:first + hour] = np.rint(level) + rng.integers(-6, 7, hour)
    return out


def file_name(channel, day):
    return f"{CHANNELS[channel]}-{str(FIRST_DAY + day * DAY)[:10]}.xelo"


def write_day(directory, channel, day, rate):
    """Runs on a worker: generates a channel's day and saves it, returning the file's size."""
    path = os.path.join(directory, file_name(channel, day))
    xelo.save(path, day_values(channel, day, rate), rate=float(rate),
              start=FIRST_DAY + day * DAY, attrs={"channel": CHANNELS[channel], "unit": "uV"},
              frame_length=frame_length_for(rate))
    return os.path.getsize(path)


def hourly(array, hour):
    """Every hour's sum, minimum and maximum of every channel (channels x hours each), as dask
    arrays; the sums are exact, in 64 bits, so that the check against numpy can be too."""
    hours = array.reshape(array.shape[0], array.shape[1] // hour, hour)
    return hours.astype(np.int64).sum(axis=2), hours.min(axis=2), hours.max(axis=2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("address", nargs="?", help="a scheduler's address, e.g. tcp://host:8786")
    parser.add_argument("--dir", dest="directory", help="where the files are written (shared "
                        "by every worker); a temporary directory by default")
    parser.add_argument("--days", type=int, default=7)
    parser.add_argument("--channels", type=int, default=3, choices=range(1, len(CHANNELS) + 1))
    parser.add_argument("--rate", type=int, default=20, help="samples a second (default 20)")
    args = parser.parse_args()
    if args.days < 1 or args.rate < 1:
        parser.error("--days and --rate must be at least 1")
    if args.address and not args.directory:
        parser.error("a cluster's workers write and read the files: give a --dir they all "
                     "reach")
    hour = 3600 * args.rate

    directory = args.directory or tempfile.mkdtemp()
    os.makedirs(directory, exist_ok=True)
    ours = {file_name(c, d) for c in range(args.channels) for d in range(args.days)}
    others = sorted(n for n in os.listdir(directory) if n.endswith(".xelo") and n not in ours)
    if others:
        sys.exit(f"{directory} holds .xelo files this run does not write, which would be "
                 f"read with its own: {', '.join(others)}")
    cluster = None if args.address else LocalCluster(n_workers=2, threads_per_worker=1,
                                                     dashboard_address=None)
    try:
        with Client(args.address or cluster) as client:
            workers = len(client.scheduler_info()["workers"])
            started = time.perf_counter()
            sizes = client.gather(client.map(
                write_day, [directory] * len(ours),
                [c for c in range(args.channels) for _ in range(args.days)],
                [d for _ in range(args.channels) for d in range(args.days)],
                [args.rate] * len(ours), pure=False))
            written = time.perf_counter() - started

            started = time.perf_counter()
            # Chunks of whole hours, of about 2^21 values (8 MB) or a file's length.
            joined = open_directory(directory, chunk_samples=hour * max(1, (1 << 21) // hour))
            try:
                # Each worker reads its chunks on one thread: the workers' own threads already
                # share the cores among the tasks.
                sums, lows, highs = dask.compute(*hourly(joined.array, hour))
            finally:
                joined.close()
            computed = time.perf_counter() - started

            started = time.perf_counter()
            same = True
            for c in range(args.channels):
                row = joined.channels.index(CHANNELS[c])
                for d in range(args.days):
                    values = day_values(c, d, args.rate).reshape(24, hour)
                    at = slice(24 * d, 24 * (d + 1))
                    same &= (np.array_equal(sums[row, at], values.sum(axis=1, dtype=np.int64))
                             and np.array_equal(lows[row, at], values.min(axis=1))
                             and np.array_equal(highs[row, at], values.max(axis=1)))
            checked = time.perf_counter() - started

            count = joined.array.size
            size = sum(sizes)
            print(f"files:         {len(sizes)} ({args.channels} channel(s) x {args.days} day(s) at "
                  f"{args.rate} Hz) in {directory}")
            print(f"values:        {count:,} int32 ({count * 4 / 1e6:.1f} MB raw), as one "
                  f"{' x '.join(map(str, joined.array.shape))} dask array in "
                  f"{joined.array.npartitions} chunks, on {workers} workers")
            print(f"stored:        {size / 1e6:.1f} MB, {8 * size / count:.2f} bits per value")
            print(f"write:         {written:.2f} s (generate, code and save, on the workers)")
            print(f"hourly stats:  {computed:.2f} s (open, decode, mean/min/max of "
                  f"{sums.size} channel-hours)")
            for row, channel in enumerate(joined.channels):
                top = int(np.argmax(sums[row]))
                when = str(joined.start + top * np.timedelta64(1, "h"))[:16]
                print(f"  {channel:12} highest hourly mean {sums[row, top] / hour:12.1f} at "
                      f"{when}Z; values from {lows[row].min()} to {highs[row].max()}")
            print(f"numpy check:   {'identical' if same else 'MISMATCH'} ({checked:.2f} s, "
                  "values generated again on the driver)")
            return 0 if same else 1
    finally:
        if cluster is not None:
            cluster.close()
        if args.directory is None:
            shutil.rmtree(directory)


if __name__ == "__main__":
    sys.exit(main())
