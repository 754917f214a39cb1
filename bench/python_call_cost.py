"""The Python binding's call cost beside a C caller's, on 16 and 10 million values.

    /usr/bin/python3 bench/python_call_cost.py build/bin/call_cost    (xelo importable)

The C caller copies each result out of the instance, as the binding does, so the difference is
what the binding adds: argument checks, the thread's instance, releasing the GIL, and making the
result object. Figures are the median over rounds of the mean time a call takes within a round.
"""
import subprocess
import sys
import time

import numpy as np

import xelo

ROUNDS = 15


def walk(count):
    i = np.arange(count, dtype=np.uint32)
    steps = ((i * np.uint32(2654435761)) >> np.uint32(24)) % np.uint32(201) - np.uint32(100)
    return np.cumsum(steps, dtype=np.uint32).view(np.int32)


def per_call(function, calls):
    rounds = []
    for _ in range(ROUNDS):
        start = time.perf_counter_ns()
        for _ in range(calls):
            function()
        rounds.append((time.perf_counter_ns() - start) / calls)
    return sorted(rounds)[ROUNDS // 2]


def main():
    c = {}
    for line in subprocess.run([sys.argv[1]], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        _, operation, count, ns, size = line.split()
        c[operation, int(count)] = (float(ns), int(size))

    print(f"{'operation':<12}{'values':>10}{'C ns/call':>14}{'Python ns/call':>16}"
          f"{'added ns':>12}{'ratio':>8}")
    for count in (16, 10_000_000):
        values = walk(count)
        block = xelo.compress(values)
        out = np.empty(count, np.int32)
        calls = 200_000 if count < 1000 else 4
        for name, operation, function in (
                ("compress", "compress", lambda: xelo.compress(values)),
                ("decompress", "decompress", lambda: xelo.decompress(block)),
                ("  into out=", "decompress", lambda: xelo.decompress(block, out=out))):
            c_ns, c_size = c[operation, count]
            if len(block) != c_size:
                sys.exit(f"the C caller's block is {c_size} bytes, ours {len(block)}")
            ns = per_call(function, calls)
            print(f"{name:<12}{count:>10}{c_ns:>14.1f}{ns:>16.1f}{ns - c_ns:>12.1f}"
                  f"{ns / c_ns:>8.2f}")
        np.testing.assert_array_equal(xelo.decompress(block), values)


if __name__ == "__main__":
    main()
