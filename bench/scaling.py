"""How the tool and the Python package scale with threads, on files: a raw file of the random walk
(made by scaling_bench, the walk its memory-to-memory figures use) compressed by `xelo compress
-T N` into a Xelo file and decompressed by `xelo decompress -T N` into a raw file beside it (and
into /dev/null, raw and as text), checked by `xelo verify -T N`, recovered by `xelo recover -T N`, and the Xelo
file read whole by `xelo.open(path, threads=N)[:]`. Every thread count takes its turn in
every round; figures are medians of wall time, speed-ups ratios to N=1 in the same run. Every
file written is held to the one-thread file, every decoded file and array to the walk (a
difference exits 1; speed never does).

    python bench/scaling.py [--bin DIR] [--dir DIR] [--values N] [--rounds N]
                            [--threads A,B,...] [--quick]

Runs under the interpreter that has the package (build/python-venv/venv/bin/python, made by
`ctest -R python`); under one without it, the Python part is left out with a note. DIR (default
the system's temporary folder) holds about 10 GB at the default 10^9 values; what is written
there is removed afterwards.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def available_threads():
    return len(os.sched_getaffinity(0))


def default_counts(available):
    counts, n = [], 1
    while n < available:
        counts.append(n)
        n *= 2
    return counts + [available]


def timed(args):
    start = time.perf_counter()
    subprocess.run(args, check=True)
    return time.perf_counter() - start


def same_bytes(a, b):
    return filecmp.cmp(a, b, shallow=False)


def reads_back(tool, path, back, raw):
    """Whether a file that differs from the one-thread file still holds the values."""
    subprocess.run([tool, "decompress", "-q", "-f", "-T", "1", path, back], check=True)
    same = same_bytes(back, raw)
    os.remove(back)
    return ("it decompresses to the same values, coded otherwise" if same else
            "it decompresses, every check sound, to OTHER values")


def table(title, counts, times, values, notes=None):
    print(f"\n{title}")
    print(f"  {'threads':>7} {'seconds':>9} {'MV/s':>9} {'speed-up':>9} {'/ N':>6}")
    one = statistics.median(times[counts[0]])
    for n in counts:
        t = statistics.median(times[n])
        print(f"  {n:>7} {t:>9.3f} {values / t / 1e6:>9.1f} {one / t:>9.2f} {one / t / n:>6.2f}"
              + (f"   {notes[n]}" if notes and n in notes else ""))


def python_reader():
    """A function reading a file whole on N threads (None when xelo.open takes no threads=),
    and a note; no function when the package is not there."""
    try:
        import xelo
    except ImportError as error:
        return None, f"Python left out: {error} (run under build/python-venv/venv/bin/python)"

    def read(path, threads):
        try:
            f = xelo.open(path, threads=threads)
        except TypeError:
            return None
        with f:
            return f[:]

    return read, ""


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    p.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"),
                   help="where xelo and scaling_bench are (default build/bin)")
    p.add_argument("--dir", default=None, help="where the files go (default: temporary folder)")
    p.add_argument("--values", type=int, default=10**9)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--threads", default=None, help="thread counts, e.g. 1,2,4 (default 1, 2, "
                   "4, ... and every processor this process may run on)")
    p.add_argument("--quick", action="store_true", help="CI's run: 4 * 10^6 values, 2 rounds")
    a = p.parse_args()
    if a.quick:
        a.values, a.rounds = 4 * 10**6, 2
    available = available_threads()
    counts = ([int(t) for t in a.threads.split(",")] if a.threads
              else default_counts(available))
    if counts[0] != 1:
        counts.insert(0, 1)
    tool = os.path.join(a.bin, "xelo")
    work = tempfile.mkdtemp(prefix="xelo-scaling-", dir=a.dir)
    try:
        return run(a, counts, available, tool, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(a, counts, available, tool, work):
    raw = os.path.join(work, "walk.i32")
    subprocess.run([os.path.join(a.bin, "scaling_bench"), "--values", str(a.values),
                    "--write-raw", raw], check=True)
    print(f"{a.values} values of a random walk (steps -100..100), a raw file of "
          f"{os.path.getsize(raw)} bytes in {work}; {available} processors in this process's "
          f"affinity mask; {a.rounds} interleaved rounds, medians of wall time")
    files = {n: os.path.join(work, f"walk-{n}.xelo") for n in counts}
    back = os.path.join(work, "back.i32")
    # Once before the rounds: the raw file in the page cache, as later rounds find it.
    subprocess.run([tool, "compress", "-q", "-f", "-T", "1", raw, files[1]], check=True)

    read, note = python_reader()
    import_note = note
    squeeze = {n: [] for n in counts}
    expand = {n: [] for n in counts}
    discard = {n: [] for n in counts}
    text = {n: [] for n in counts}
    check = {n: [] for n in counts}
    rescue = {n: [] for n in counts}
    python = {n: [] for n in counts}
    rescued = os.path.join(work, "recovered.xelo")
    walk = None
    if read is not None:
        import numpy as np
        walk = np.memmap(raw, dtype="<i4", mode="r")  # from the page cache, not a second copy
    ok = True
    for _ in range(a.rounds):
        for n in counts:
            squeeze[n].append(timed([tool, "compress", "-q", "-f", "-T", str(n), raw, files[n]]))
            if not same_bytes(files[n], files[1]):
                print(f"scaling: xelo compress -T {n} wrote a file unlike -T 1's; "
                      + reads_back(tool, files[n], back, raw), file=sys.stderr)
                ok = False
            expand[n].append(timed([tool, "decompress", "-q", "-f", "-T", str(n), files[1], back]))
            if not same_bytes(back, raw):
                print(f"scaling: xelo decompress -T {n} gave other values", file=sys.stderr)
                ok = False
            os.remove(back)
            discard[n].append(timed([tool, "decompress", "-q", "-f", "-T", str(n), files[1],
                                     os.devnull]))
            text[n].append(timed([tool, "decompress", "-q", "-f", "-T", str(n), "--to", "text",
                                  files[1], os.devnull]))
            check[n].append(timed([tool, "verify", "-q", "-T", str(n), files[1]]))
            rescue[n].append(timed([tool, "recover", "-q", "-f", "-T", str(n), files[1],
                                    rescued]))
            if not same_bytes(rescued, files[1]):
                print(f"scaling: xelo recover -T {n} of a sound file wrote another file",
                      file=sys.stderr)
                ok = False
            os.remove(rescued)
            if read is None:
                continue
            start = time.perf_counter()
            got = read(files[1], n)
            t = time.perf_counter() - start
            if got is None:
                note, read = "threads= not available (xelo.open takes no threads argument yet)", None
                continue
            python[n].append(t)
            if not np.array_equal(got, walk):
                print(f"scaling: xelo.open(threads={n})[:] gave other values", file=sys.stderr)
                ok = False
            del got
    table("xelo compress -T N (raw file in, mapped; Xelo file out on the same disk)",
          counts, squeeze, a.values)
    table("xelo decompress -T N (Xelo file in; raw file out on the same disk, each frame's "
          "values written at their place by the thread that decoded them)",
          counts, expand, a.values)
    table("xelo decompress -T N to /dev/null (the tool's own work, without the file system's)",
          counts, discard, a.values)
    table("xelo decompress -T N --to text to /dev/null (a value a line, formatted on the threads "
          "that decode)", counts, text, a.values)
    table("xelo verify -T N (every checksum and every block held whole)", counts, check,
          a.values)
    table("xelo recover -T N (a sound file: every frame checked and written again)", counts,
          rescue, a.values)
    if all(python[n] for n in counts):
        table("Python: xelo.open(path, threads=N)[:] (a new numpy array of the whole file)",
              counts, python, a.values)
    elif note:
        print(f"\nPython: {note}")
        if not import_note:
            # Still the figure of the default, for what the reader gives without threads=.
            import xelo
            times = []
            for _ in range(a.rounds):
                start = time.perf_counter()
                with xelo.open(files[1]) as f:
                    got = f[:]
                times.append(time.perf_counter() - start)
                ok = ok and bool(np.array_equal(got, walk))
                del got
            t = statistics.median(times)
            print(f"  xelo.open(path)[:] as it is: {t:.3f} s, {a.values / t / 1e6:.1f} MV/s")
    if ok:
        print("\nevery file written was identical to -T 1's; every decoded file and array held "
              "the walk's values")
        return 0
    print("scaling: a file or a read differed", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
