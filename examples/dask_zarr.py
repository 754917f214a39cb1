"""Writes a day of a 1 kHz, 24-bit sensor channel (86.4 million values) to Zarr through the xelo
codec from the workers of a Dask cluster, reads it back, and prints stored size, bits per value
and times.

    /usr/bin/python3 examples/dask_zarr.py [SCHEDULER_ADDRESS] [STORE]

Without an address it starts a local cluster of two worker processes. With one (for example
tcp://scheduler:8786) the same code runs on that cluster: every worker needs the xelo package
installed, and STORE must be a path or URL all of them reach (a shared file system, or an object
store that zarr opens by URL).
"""
import os
import shutil
import sys
import tempfile
import time

import dask.array as da
import numpy as np
import zarr
from distributed import Client, LocalCluster

from xelo.numcodecs import Xelo

RATE = 1000
COUNT = 86_400 * RATE
CHUNK = 3_600 * RATE  # an hour a chunk


def hour_of_signal(block, block_info=None):
    """A slow swing, 50 Hz hum and ADC noise, like the C example host's channel."""
    start = block_info[0]["array-location"][0][0]
    t = np.arange(start, start + len(block)) / RATE
    level = 120000 * np.sin(2 * np.pi * t / 20) + 40 * np.sin(2 * np.pi * 50 * t)
    noise = np.random.default_rng(start).integers(-4, 5, len(block))
    return (np.rint(level) + noise).astype(np.int32)


def store_size(path):
    return sum(os.path.getsize(os.path.join(root, f))
               for root, _, files in os.walk(path) for f in files)


def main():
    address = sys.argv[1] if len(sys.argv) > 1 else None
    scratch = None
    if len(sys.argv) > 2:
        store = sys.argv[2]
    else:
        scratch = tempfile.mkdtemp()
        store = os.path.join(scratch, "channel.zarr")
    cluster = None if address else LocalCluster(n_workers=2, threads_per_worker=1,
                                                dashboard_address=None)
    try:
        with Client(address or cluster) as client:
            workers = len(client.scheduler_info()["workers"])
            hours = da.zeros(COUNT, dtype=np.int32, chunks=CHUNK)
            signal = hours.map_blocks(hour_of_signal, dtype=np.int32)

            started = time.perf_counter()
            da.to_zarr(signal, store, compressor=Xelo(), overwrite=True)
            written = time.perf_counter() - started

            started = time.perf_counter()
            same = bool((da.from_zarr(store) == signal).all().compute())
            checked = time.perf_counter() - started

            size = store_size(store) if os.path.exists(store) else zarr.open(store).nbytes_stored
            print(f"values:        {COUNT:,} int32 ({COUNT * 4 / 1e6:.1f} MB raw) on {workers} "
                  "workers")
            print(f"stored:        {size / 1e6:.1f} MB, {8 * size / COUNT:.2f} bits per value")
            print(f"write:         {written:.2f} s (generate, code, store)")
            print(f"read + verify: {checked:.2f} s (load, decode, regenerate, compare)")
            print(f"round trip:    {'identical' if same else 'MISMATCH'}")
            return 0 if same else 1
    finally:
        if cluster is not None:
            cluster.close()
        if scratch is not None:
            shutil.rmtree(scratch)


if __name__ == "__main__":
    sys.exit(main())
