"""Writes N values of three sensor-like channels (a slow tone with noise, a drifting walk, a
counter of events with bursts) as raw little-endian int32 samples to standard output, a piece
at a time, for bench/record-overview.sh. Usage: overview_signal.py N"""
import sys

import numpy as np

total = int(sys.argv[1]) // 3
rng = np.random.default_rng(2027)
piece = 1 << 22
drift = 0
out = sys.stdout.buffer
for first in range(0, total, piece):
    n = min(piece, total - first)
    t = np.arange(first, first + n)
    tone = 9000 * np.sin(t / 5000.0) + rng.normal(0, 40, n)
    steps = rng.integers(-30, 31, n)
    walk = drift + np.cumsum(steps)
    drift = int(walk[-1])
    bursts = (rng.random(n) < 1e-5) * rng.integers(5000, 30000, n)
    counter = (t // 1000) % 4096 + bursts
    out.write(np.stack([tone, walk, counter], 1).astype("<i4").tobytes())
