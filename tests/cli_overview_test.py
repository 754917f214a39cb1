"""The tool's overviews against numpy: xelo plot's PNG read back pixel column by pixel column, its
SVG parsed, xelo find's runs and inspect's least and greatest values, a damaged frame drawn as a
gap, and the progress line of long work under a pseudo-terminal (shown, updated, cleared) and
never in a file. Usage: cli_overview_test.py XELO"""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

import numpy as np
from PIL import Image

XELO = sys.argv[1]
INK = (31, 95, 168)  # the envelope's colour
LOST = (245, 204, 204)  # a lost range's band
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


def xelo(*args, env=None, **kw):
    return subprocess.run([XELO, *args], capture_output=True, text=True,
                          env=dict(os.environ, **(env or {})), **kw)


def ink_spans(path):
    """Per panel, per pixel column: the first and last row of envelope ink (-1 where none), the
    panels found as bands of rows with ink, separated by rows without."""
    rgb = np.asarray(Image.open(path).convert("RGB"))
    ink = np.all(rgb == INK, axis=2)
    rows = np.flatnonzero(ink.any(axis=1))
    bands = np.split(rows, np.flatnonzero(np.diff(rows) > 1) + 1)
    cols = np.flatnonzero(ink.any(axis=0))
    left, right = cols[0], cols[-1] + 1
    panels = []
    for band in bands:
        sub = ink[band[0]:band[-1] + 1, left:right]
        has = sub.any(axis=0)
        top = np.where(has, sub.argmax(axis=0), -1)
        bottom = np.where(has, sub.shape[0] - 1 - sub[::-1].argmax(axis=0), -1)
        panels.append((top + band[0], bottom + band[0], has))
    return rgb, left, right, panels


def fits_rows(top, bottom, lo, hi):
    """Whether one affine map of values to rows places every column's least and greatest value
    on its ink's last and first row, within a pixel."""
    v = np.concatenate([hi, lo]).astype(float)
    r = np.concatenate([top, bottom]).astype(float)
    a, c = np.polyfit(v, r, 1)
    return a < 0 and np.abs(a * v + c - r).max() <= 1.01


with tempfile.TemporaryDirectory() as work:
    os.chdir(work)
    rng = np.random.default_rng(5)
    n = 200_000
    noise = rng.integers(-1000, 1001, n)
    noise[rng.choice(n, 300, replace=False)] = rng.integers(-30000, 30000, 300)
    tone = np.round(20000 * np.sin(np.arange(n) / 900)).astype(np.int64)
    walk = np.cumsum(rng.integers(-40, 41, n))
    values = np.stack([noise, tone, walk], 1).astype(np.int32)
    values.tofile("v.raw")
    r = xelo("compress", "-q", "--channels", "3", "--frame-length", "4096", "--rate", "1000",
             "--start", "2026-12-23T10:00:00Z", "v.raw", "v.xelo")
    check(r.returncode == 0, "compress: " + r.stderr)

    # The PNG: each panel's columns are the even bins of the samples (bins narrower than a
    # frame), their ink from the greatest value's row to the least's.
    r = xelo("plot", "--width", "800", "v.xelo")
    check(r.returncode == 0 and "v.png" in r.stderr, "plot: " + r.stderr)
    img = Image.open("v.png")
    check(img.size[0] == 800, f"the picture is 800 pixels wide, not {img.size}")
    rgb, left, right, panels = ink_spans("v.png")
    columns = right - left
    check(columns == 800 - 96 - 24, f"{columns} columns of ink")
    check(len(panels) == 3, f"{len(panels)} panels")
    edges = np.arange(columns + 1) * n // columns
    for c, (top, bottom, has) in enumerate(panels):
        lo = np.array([values[edges[b]:edges[b + 1], c].min() for b in range(columns)])
        hi = np.array([values[edges[b]:edges[b + 1], c].max() for b in range(columns)])
        check(has.all(), f"panel {c}: every column has ink")
        check(fits_rows(top, bottom, lo, hi), f"panel {c}: the columns are the bins' least and "
                                              "greatest")
        # Shifted by a column, the spikes' bins no longer fit: the check can fail.
        if c == 0:
            check(not fits_rows(top[1:], bottom[1:], lo[:-1], hi[:-1]),
                  "a shift by one column is seen")

    # The SVG: parsed, its size as asked, and its envelope the PNG's columns.
    r = xelo("plot", "--width", "800", "--channel", "3", "-o", "w.svg", "v.xelo")
    check(r.returncode == 0, "plot svg: " + r.stderr)
    root = ET.parse("w.svg").getroot()
    check(root.tag.endswith("svg") and root.get("width", "").startswith("800"),
          f"an SVG 800 wide: {root.tag} {root.attrib}")
    paths = [p for p in root.iter() if p.tag.endswith("path")
             and "rgb(12.156863%,37.254902%,65.882353%)" in (p.get("style") or "")]
    check(len(paths) == 1, f"{len(paths)} envelope paths")
    if paths:
        rects = np.array(re.findall(r"M (\S+) (\S+) L (\S+) (\S+) L (\S+) (\S+) L (\S+) (\S+) Z",
                                    paths[0].get("d")), dtype=float)
        xs, ys = rects[:, 0::2], rects[:, 1::2]
        spans = sorted((int(x.min()), int(y.min()), int(y.max())) for x, y in zip(xs, ys))
        check(len(spans) == columns, f"{len(spans)} rectangles in the SVG")
        lo = np.array([values[edges[b]:edges[b + 1], 2].min() for b in range(columns)])
        hi = np.array([values[edges[b]:edges[b + 1], 2].max() for b in range(columns)])
        top = np.array([s[1] for s in spans])
        bottom = np.array([s[2] - 1 for s in spans])
        check(fits_rows(top, bottom, lo, hi), "the SVG's columns are the bins' least and greatest")

    # Bins of whole frames come from the index: only the range's own ends are decoded.
    big = np.tile(values, (10, 1))
    big.tofile("big.raw")
    xelo("compress", "-q", "--channels", "3", "--frame-length", "512", "big.raw", "big.xelo")
    r = xelo("plot", "--width", "400", "big.xelo", "-o", "big.png")
    check("0 decoded" in r.stderr, "a plot of bins wider than frames decodes none: " + r.stderr)

    # A picture that cannot be made durable (the disk full when it is flushed, before it takes
    # the old one's name) leaves the one it was to replace as it was, and no temporary file
    # beside it. (The flush, not a write: sanitizer runtimes make writes of their own.)
    if shutil.which("strace"):
        before = open("v.png", "rb").read()
        r = subprocess.run(["strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync,fdatasync",
                            "-e", "inject=fsync,fdatasync:error=ENOSPC", XELO, "plot", "-f",
                            "--width", "800", "v.xelo"], capture_output=True, text=True)
        check(r.returncode == 1 and "v.png: cannot flush it to disk: No space left on device"
              in r.stderr, "a full disk: " + r.stderr)
        check(open("v.png", "rb").read() == before, "the picture it was to replace is as it was")
        check(not [n for n in os.listdir(".") if ".partial-" in n], "no temporary file is left")
        # Stopped there by a signal: the same, the exit by that signal; SIGKILL, which nothing
        # catches, leaves its temporary file but never a picture half made under the name.
        for sig, status in (("SIGTERM", 143), ("SIGINT", 130), ("SIGHUP", 129),
                            ("SIGKILL", 137)):
            r = subprocess.run(["strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync,fdatasync",
                                "-e", f"inject=fsync,fdatasync:signal={sig}", XELO, "plot", "-f",
                                "--width", "800", "v.xelo"], capture_output=True, text=True)
            # (strace ends itself by the signal it saw the tool end by: -9 for SIGKILL)
            check(r.returncode in (status, 128 - status), f"{sig}: exit {r.returncode}: {r.stderr}")
            check(open("v.png", "rb").read() == before, f"{sig}: the picture is as it was")
            left = [name for name in os.listdir(".") if ".partial-" in name]
            check(bool(left) == (sig == "SIGKILL"), f"{sig}: temporary files {left}")
            for name in left:
                os.remove(name)

    # A few samples of a fast file with a start: nanosecond ticks, counted whole (a plot of
    # 1 MHz samples once added a step too small to change a double, and never ended).
    np.arange(2000, dtype=np.int32).tofile("fast.raw")
    xelo("compress", "-q", "--rate", "1000000", "--start", "2026-01-01T00:00:00Z", "fast.raw",
         "fast.xelo")
    for args in (["--range", "500:501"], ["--range", "500:503"], []):
        try:
            r = xelo("plot", "-f", *args, "fast.xelo", "-o", "fast.png", timeout=20)
            check(r.returncode == 0, f"a plot of {args} at 1 MHz: {r.stderr}")
        except subprocess.TimeoutExpired:
            check(False, f"a plot of {args} at 1 MHz ends")

    # Many channels: a panel each, all on the picture; a height that cannot hold them refused.
    np.arange(100 * 300, dtype=np.int32).reshape(300, 100).tofile("wide.raw")
    xelo("compress", "-q", "--channels", "100", "wide.raw", "wide.xelo")
    r = xelo("plot", "--width", "300", "wide.xelo")
    check(r.returncode == 0, "a plot of 100 channels: " + r.stderr)
    _, _, _, panels = ink_spans("wide.png")
    check(len(panels) == 100, f"100 channels drawn as {len(panels)} panels")
    r = xelo("plot", "-f", "--height", "500", "wide.xelo")
    check(r.returncode == 2 and "--height 500 cannot hold 100 panels" in r.stderr,
          "too small a height for the panels: " + r.stderr)

    # find: the runs where channel 1 passes a bound, as numpy finds them, with their times.
    bound = 25000
    r = xelo("find", "--above", str(bound), "--channel", "1", "v.xelo")
    check(r.returncode == 0, "find: " + r.stderr)
    passing = values[:, 0] > bound
    starts = np.flatnonzero(passing & ~np.concatenate([[False], passing[:-1]]))
    ends = np.flatnonzero(passing & ~np.concatenate([passing[1:], [False]]))
    got = [tuple(map(int, m.groups())) for m in re.finditer(r"samples (\d+) to (\d+)", r.stdout)]
    check(got == list(zip(starts.tolist(), ends.tolist())), f"find's runs: {got[:5]}...")
    first = r.stdout.splitlines()[0] if r.stdout else ""
    t = np.datetime64("2026-12-23T10:00:00") + np.timedelta64(int(starts[0]), "ms")
    check(str(t)[11:19] in first, f"the run's time in {first!r}")
    r = xelo("find", "--below", "-40000", "v.xelo")
    check(r.stdout == "" and "0 frames decoded" in r.stderr,
          "a bound no frame reaches decodes none: " + r.stderr)

    # inspect: each channel's least and greatest from the index.
    r = xelo("inspect", "v.xelo")
    ranges = re.findall(r"channel \d:\s+values (-?\d+) to (-?\d+) \(from the index\)",
                        r.stdout)
    check(r.stdout.index("(from the index)") < r.stdout.index("checksums:"),
          "inspect says them before it walks the frames")
    check(ranges == [(str(values[:, c].min()), str(values[:, c].max())) for c in range(3)],
          f"inspect's least and greatest: {ranges}")

    # A damaged frame the picture had to decode: a gap, named on it and on stderr, exit 3.
    data = bytearray(open("v.xelo", "rb").read())
    frame = [m.start() for m in re.finditer(b"\xf0\x58\x46\x52", data)][10]  # samples 40960..
    data[frame + 200] ^= 0x10
    open("d.xelo", "wb").write(data)
    r = xelo("plot", "--width", "500", "--range", "40000:46000", "d.xelo", "-o", "d.png")
    check(r.returncode == 3 and "drawn as a gap: frame 10" in r.stderr, "damage: " + r.stderr)
    rgb = np.asarray(Image.open("d.png").convert("RGB"))
    lost = np.all(rgb == LOST, axis=2).any(axis=0)
    ink = np.all(rgb == INK, axis=2).any(axis=0)
    cols = np.flatnonzero(lost)
    check(len(cols) > 0 and not ink[cols].any(), "the lost columns hold no ink")
    check(0.5 < len(cols) / (500 - 120) * 6000 / 4096 < 1.1, f"{len(cols)} lost columns")

    # Progress: under a pseudo-terminal, shown, updated and cleared; never in a file or with -q.
    def on_terminal(args, feed=None, slow_reader=False, env=None):
        master, slave = pty.openpty()
        p = subprocess.Popen([XELO, *args], stdin=subprocess.PIPE if feed else None,
                             stdout=subprocess.PIPE, stderr=slave,
                             env=dict(os.environ, **(env or {})))
        os.close(slave)
        seen = b""
        if feed:
            for piece in feed:
                p.stdin.write(piece)
                p.stdin.flush()
                time.sleep(0.15)
                while select.select([master], [], [], 0)[0]:
                    seen += os.read(master, 65536)
            p.stdin.close()
        while p.poll() is None:
            if slow_reader:
                if not p.stdout.read(1 << 16):
                    break
                time.sleep(0.05)
            while select.select([master], [], [], 0.01)[0]:
                try:
                    seen += os.read(master, 65536)
                except OSError:
                    break
        if not slow_reader:
            p.stdout.read()
        p.wait()
        while select.select([master], [], [], 0.05)[0]:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        os.close(master)
        return p.returncode, seen.decode()

    pieces = [values[i:i + 20000].tobytes() for i in range(0, n, 20000)]
    status, seen = on_terminal(["compress", "--channels", "3", "-", "s.xelo"], feed=pieces,
                               env={"XELO_PROGRESS_AFTER": "0.2"})
    lines = re.findall(r"\rreading: (\d+) values, [\d.]+ M values/s", seen)
    check(status == 0 and len(lines) >= 2 and int(lines[-1]) > int(lines[0]),
          f"a stream's progress shows and updates: {seen!r}")
    check(re.search(r"\r\x1b\[K[^\r]*-> s\.xelo", seen) is not None,
          f"the progress line is cleared before the status line: {seen[-200:]!r}")
    status, seen = on_terminal(["decompress", "--to", "text", "v.xelo", "-"], slow_reader=True,
                               env={"XELO_PROGRESS_AFTER": "0.1"})
    shown = re.findall(r"\rwriting: (\d+) of 600000 values \((\d+)%\), [\d.]+ M values/s"
                       r"(, \d+ (?:s|min) left)?", seen)
    check(status == 0 and len(shown) >= 2 and int(shown[-1][0]) > int(shown[0][0]),
          f"decompress's progress shows the share done and updates: {seen[:300]!r}")
    for args, steps in ((["verify", "-T", "1", "v.xelo"], ["checking"]),
                        (["recover", "-T", "1", "v.xelo", "r.xelo"], ["checking", "writing"])):
        status, seen = on_terminal(args, env={"XELO_PROGRESS_AFTER": "0"})
        for step in steps:
            check(re.search(r"\r" + step + r": \d+ of 200000 values \(\d+%\)", seen) is not None,
                  f"{args[0]} shows its {step}: {seen!r}")
        check(seen.rstrip("\r\n").endswith("\x1b[K") or "\r\x1b[K" in seen,
              f"{args[0]}'s progress is cleared: {seen!r}")
    status, seen = on_terminal(["verify", "-q", "-T", "1", "v.xelo"],
                               env={"XELO_PROGRESS_AFTER": "0"})
    check("\r" not in seen, f"-q shows no progress: {seen!r}")
    with open("err.txt", "w") as err:
        subprocess.run([XELO, "recover", "-T", "1", "v.xelo", "r2.xelo"], stderr=err,
                       env=dict(os.environ, XELO_PROGRESS_AFTER="0"))
    check("\r" not in open("err.txt").read(), "no progress when stderr is a file")

print(f"cli overview: {'all passed' if not failures else f'{len(failures)} failed'}")
sys.exit(1 if failures else 0)
