"""Sizes and speeds of our file against other lossless codecs, on the same inputs: the signals
bench/signal_dump writes (raw little-endian 32-bit values and a manifest), each handed whole to
every codec in this one process.

    python bench/peers.py [DUMP] [--values N] [--rounds N] [--dir DIR] [--quick]

DUMP is the signal_dump executable (default build/bin/signal_dump, run with --values N into a
temporary folder) or a folder it wrote. For every signal, every codec compresses the values and
decompresses what it wrote; the codecs take turns within each round, so that a change in the
machine's speed touches all alike, and speeds are medians over the rounds of wall time, in
millions of values a second (every channel's values counted). Every decode is held to the
input: a mismatch, or a codec that fails, exits 1; a size target missed does not.

The codecs, all on one thread:
  - ours: xelo.save(path, values, threads=1) and xelo.open(path, threads=1)[:], through a file
    in /dev/shm (the temporary folder when there is none); the size is the whole file's. With
    the defaults; at level 0 (blocks, plain and packed values only) and at the smallest level;
    at level 0 "order 1 only" (max_order=1, pairs=()), and for two channels "channels apart"
    (pairs=()). And our Zarr codec, xelo.numcodecs.Xelo(), on the chunks below: one block a
    chunk, differences of neighbouring values (order 1, channels interleaved), memory to memory;
    and Xelo(level=2), each chunk the file's frames at the default level.
  - FLAC, libFLAC's levels 5 and 8 (its command line's -5 and -8), through ctypes, one stream
    from and to memory. Its sample bits are the signal's when known, else the fewest that hold
    the values; the streamable subset is off unless they are 8, 12, 16, 20 or 24, the widths
    it allows. Unsigned values go in as their 32-bit patterns. The size is the whole stream's.
  - Blosc through numcodecs, lz4 and zstd each with byte shuffle and with bit shuffle, clevel 5
    (numcodecs' default), one thread; and zstd through numcodecs at level 3 (zstd's own
    default). Each codes chunks of 1,048,576 values, as a Zarr array of that chunk would hold
    them; the size is the sum of the chunks'.

Then the size targets for our file, each met or missed: at level 0, timestamps1k <= 6.5 bits a
value, alsa <= 8.8, walk100 no larger than order 1 only, and pair <= 0.8 of its channels coded
apart; on every signal, the default no larger than level 0 nor than FLAC -5, the smallest level
no larger than FLAC -8, and on 16-bit audio at most 0.95 of FLAC -8.
--quick is CI's run: 65,536 values a channel, 1 round. Runs under the interpreter that has the
package (build/python-venv/venv/bin/python, made by `ctest -R python`); without it, or without
libFLAC or numcodecs, those rows say why they are empty.
"""
import argparse
import ctypes
import ctypes.util
import importlib.util
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

CHUNK_VALUES = 1 << 20
# Our writer's levels set beside the default ("ours"): the blocks alone, and the smallest.
LEVELS = (0, 4)


class Unavailable(Exception):
    """A codec that cannot take this input or is not installed: said in its row."""


# ---- the codecs: each is (name, encode(values) -> (bytes, payload), decode(payload) -> array)


def ours(signal, work, **options):
    """Our file, written and read through the Python package."""
    import xelo
    path = os.path.join(work, signal["name"] + ".xelo")

    def encode(values):
        try:
            xelo.save(path, values, threads=1, **options)
        except TypeError as error:
            if "unexpected keyword" in str(error):
                raise Unavailable(f"this package's xelo.save takes no {', '.join(options)}")
            raise
        return os.path.getsize(path), path

    def decode(payload):
        with xelo.open(payload, threads=1) as f:
            return f[:]

    return encode, decode


def zarr_codec(**options):
    """Our numcodecs codec: bare blocks (or, with a level, the file's frames), memory to
    memory, as Blosc is measured here."""
    import xelo.numcodecs
    try:
        return xelo.numcodecs.Xelo(**options)
    except TypeError as error:
        raise Unavailable(f"this package's codec takes no {', '.join(options)}: {error}")


def sample_bits(signal, values):
    """The signal's sample bits, or the fewest that hold its values as FLAC reads them."""
    if signal["sample_bits"]:
        return signal["sample_bits"]
    as_int = values.view(np.int32)
    low, high = int(as_int.min()), int(as_int.max())
    bits = 4  # FLAC's fewest
    while not -(1 << (bits - 1)) <= low <= high < 1 << (bits - 1):
        bits += 1
    return bits


class Flac:
    """libFLAC through ctypes, from and to memory."""

    def __init__(self):
        name = ctypes.util.find_library("FLAC")
        if name is None:
            raise Unavailable("libFLAC not found (Debian: libflac12)")
        lib = ctypes.CDLL(name)
        p, u32, b = ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int
        self.write_cb = ctypes.CFUNCTYPE(ctypes.c_int, p, p, ctypes.c_size_t, u32, u32, p)
        self.read_cb = ctypes.CFUNCTYPE(ctypes.c_int, p, p, ctypes.POINTER(ctypes.c_size_t), p)
        self.frame_cb = ctypes.CFUNCTYPE(ctypes.c_int, p, ctypes.POINTER(u32),
                                         ctypes.POINTER(ctypes.c_void_p), p)
        self.error_cb = ctypes.CFUNCTYPE(None, p, ctypes.c_int, p)
        for fn, args, result in [
                ("FLAC__stream_encoder_new", [], p), ("FLAC__stream_encoder_delete", [p], None),
                ("FLAC__stream_encoder_set_channels", [p, u32], b),
                ("FLAC__stream_encoder_set_bits_per_sample", [p, u32], b),
                ("FLAC__stream_encoder_set_sample_rate", [p, u32], b),
                ("FLAC__stream_encoder_set_streamable_subset", [p, b], b),
                ("FLAC__stream_encoder_set_compression_level", [p, u32], b),
                ("FLAC__stream_encoder_set_total_samples_estimate", [p, ctypes.c_uint64], b),
                ("FLAC__stream_encoder_init_stream", [p, self.write_cb, p, p, p, p], b),
                ("FLAC__stream_encoder_process_interleaved", [p, p, u32], b),
                ("FLAC__stream_encoder_finish", [p], b),
                ("FLAC__stream_encoder_get_state", [p], b),
                ("FLAC__stream_decoder_new", [], p), ("FLAC__stream_decoder_delete", [p], None),
                ("FLAC__stream_decoder_init_stream",
                 [p, self.read_cb, p, p, p, p, self.frame_cb, p, self.error_cb, p], b),
                ("FLAC__stream_decoder_process_until_end_of_stream", [p], b),
                ("FLAC__stream_decoder_finish", [p], b)]:
            f = getattr(lib, fn)
            f.argtypes, f.restype = args, result
        self.lib = lib

    def text(self, table, index):
        """An entry of one of libFLAC's tables of status names."""
        return ctypes.c_char_p.from_address(ctypes.addressof(ctypes.c_char_p.in_dll(
            self.lib, table)) + index * ctypes.sizeof(ctypes.c_char_p)).value.decode()

    def codec(self, signal, level):
        lib, channels = self.lib, signal["channels"]
        rate = int(signal["rate"] or 48000)  # only recorded in the stream when none is known

        def encode(values):
            bits = sample_bits(signal, values)
            # The subset's frame headers name only these widths; any other takes it off.
            subset = bits in (8, 12, 16, 20, 24)
            samples = np.ascontiguousarray(values).view(np.int32).reshape(-1)
            pieces = []

            def write(_encoder, buffer, count, _samples, _frame, _data):
                pieces.append(ctypes.string_at(buffer, count))
                return 0

            callback = self.write_cb(write)
            e = lib.FLAC__stream_encoder_new()
            if not e:
                raise MemoryError("FLAC__stream_encoder_new")
            try:
                frames = len(samples) // channels
                ok = (lib.FLAC__stream_encoder_set_channels(e, channels)
                      and lib.FLAC__stream_encoder_set_bits_per_sample(e, bits)
                      and lib.FLAC__stream_encoder_set_sample_rate(e, rate)
                      and lib.FLAC__stream_encoder_set_streamable_subset(e, int(subset))
                      and lib.FLAC__stream_encoder_set_compression_level(e, level)
                      and lib.FLAC__stream_encoder_set_total_samples_estimate(e, frames))
                status = lib.FLAC__stream_encoder_init_stream(e, callback, None, None, None,
                                                              None) if ok else None
                # What libFLAC will not take (a width it lacks, say) is said in the row: it is
                # a fact about FLAC, not a fault of the run.
                if status != 0:
                    raise Unavailable(f"libFLAC will not take {bits}-bit samples here: "
                                      + ("a setting refused" if status is None else
                                         self.text("FLAC__StreamEncoderInitStatusString",
                                                   status)))
                if not (lib.FLAC__stream_encoder_process_interleaved(
                        e, samples.ctypes.data, frames) and lib.FLAC__stream_encoder_finish(e)):
                    raise Unavailable(f"libFLAC stopped on these {bits}-bit samples: " +
                                      self.text("FLAC__StreamEncoderStateString",
                                                lib.FLAC__stream_encoder_get_state(e)))
            finally:
                lib.FLAC__stream_encoder_delete(e)
            stream = b"".join(pieces)
            return len(stream), (stream, len(samples), values.dtype, bits)

        def decode(payload):
            stream, count, dtype, bits = payload
            source = np.frombuffer(stream, np.uint8)
            at = [0]
            # Planar, as libFLAC hands frames over; interleaved only when compared.
            out = np.empty((channels, count // channels), np.int32)
            filled = [0]
            errors = []

            def read(_decoder, buffer, size, _data):
                n = min(size[0], len(source) - at[0])
                if n == 0:
                    size[0] = 0
                    return 1  # end of stream
                ctypes.memmove(buffer, source.ctypes.data + at[0], n)
                at[0] += n
                size[0] = n
                return 0

            def frame(_decoder, header, buffers, _data):
                block = header[0]  # a frame's header opens with its samples a channel
                if filled[0] + block > out.shape[1]:
                    return 1
                for c in range(channels):
                    ctypes.memmove(out[c].ctypes.data + 4 * filled[0], buffers[c], 4 * block)
                filled[0] += block
                return 0

            def error(_decoder, status, _data):
                errors.append(status)

            callbacks = self.read_cb(read), self.frame_cb(frame), self.error_cb(error)
            d = lib.FLAC__stream_decoder_new()
            if not d:
                raise MemoryError("FLAC__stream_decoder_new")
            try:
                ok = (lib.FLAC__stream_decoder_init_stream(d, callbacks[0], None, None, None,
                                                           None, callbacks[1], None,
                                                           callbacks[2], None) == 0
                      and lib.FLAC__stream_decoder_process_until_end_of_stream(d))
                lib.FLAC__stream_decoder_finish(d)
            finally:
                lib.FLAC__stream_decoder_delete(d)
            if not ok or errors or filled[0] != out.shape[1]:
                raise RuntimeError(f"libFLAC could not decode its own stream (errors {errors}, "
                                   f"{filled[0]} of {out.shape[1]} samples)")
            return (out[0] if channels == 1 else out.T).view(dtype)

        return encode, decode


def chunked(codec):
    """A numcodecs codec over chunks of CHUNK_VALUES values, as a Zarr array stores them."""

    def encode(values):
        flat = np.ascontiguousarray(values).reshape(-1)
        chunks = [codec.encode(flat[i:i + CHUNK_VALUES])
                  for i in range(0, len(flat), CHUNK_VALUES)]
        return sum(len(c) for c in chunks), (chunks, values.dtype, values.shape)

    def decode(payload):
        # Each chunk straight into its place in the array, as Zarr reads a whole array.
        chunks, dtype, shape = payload
        out = np.empty(shape, dtype)
        flat = out.reshape(-1)
        for i, c in enumerate(chunks):
            codec.decode(c, out=flat[i * CHUNK_VALUES:(i + 1) * CHUNK_VALUES])
        return out

    return encode, decode


def codecs_for(signal, work, flac, numcodecs):
    """Every row for this signal: (name, (encode, decode) or the reason it has none)."""
    rows = [("ours", lambda: ours(signal, work))]
    for level in LEVELS:
        rows.append((f"ours, level {level}", lambda level=level: ours(signal, work, level=level)))
    rows.append(("ours, order 1 only",
                 lambda: ours(signal, work, max_order=1, pairs=(), level=0)))
    if signal["channels"] == 2:
        rows.append(("ours, channels apart", lambda: ours(signal, work, pairs=(), level=0)))
    rows.append(("ours, Zarr codec", lambda: chunked(zarr_codec())))
    rows.append(("ours, Zarr codec, level 2", lambda: chunked(zarr_codec(level=2))))
    for level in (5, 8):
        rows.append((f"FLAC -{level}", lambda level=level: flac().codec(signal, level)))
    blosc = [("lz4", "shuffle", 1), ("lz4", "bitshuffle", 2), ("zstd", "shuffle", 1),
             ("zstd", "bitshuffle", 2)]
    for cname, shuffle_name, shuffle in blosc:
        rows.append((f"Blosc {cname} {shuffle_name}", lambda c=cname, s=shuffle: chunked(
            numcodecs().Blosc(cname=c, clevel=5, shuffle=s))))
    rows.append(("zstd 3", lambda: chunked(numcodecs().Zstd(level=3))))
    out = []
    for name, make in rows:
        try:
            out.append((name, make()))
        except (Unavailable, ImportError) as error:
            out.append((name, str(error)))
    return out


def loader(make):
    """make() once, on first use; its Unavailable (or ImportError) again on every later use."""
    state = {}

    def get():
        if "value" not in state:
            try:
                state["value"] = make()
            except (Unavailable, ImportError) as error:
                state["value"] = error
        if isinstance(state["value"], Exception):
            raise state["value"]
        return state["value"]

    return get


def load_numcodecs():
    import numcodecs
    import numcodecs.blosc
    # One thread, as every other codec here has: Blosc would otherwise split its blocks.
    numcodecs.blosc.use_threads = False
    numcodecs.blosc.set_nthreads(1)
    return numcodecs


# ---- measuring


def load_signals(folder):
    with open(os.path.join(folder, "manifest.json")) as f:
        manifest = json.load(f)["signals"]
    for s in manifest:
        raw = np.fromfile(os.path.join(folder, s["file"]), "<i4")
        values = raw.astype(np.int32 if s["signed"] else np.uint32)  # native order
        s["values"] = values.reshape(-1, s["channels"]) if s["channels"] > 1 else values
    return manifest


def measure(signal, rows, rounds):
    """Per row: bytes, compress and decompress seconds (lists), and a note."""
    values = signal["values"]
    results = {name: {"bytes": None, "compress": [], "decompress": [], "note": ""}
               for name, _ in rows}
    ok = True
    for _ in range(rounds):
        for name, codec in rows:
            r = results[name]
            if isinstance(codec, str):
                r["note"] = codec
                continue
            if r["note"]:
                continue  # it failed in an earlier round
            encode, decode = codec
            try:
                start = time.perf_counter()
                size, payload = encode(values)
                middle = time.perf_counter()
                got = decode(payload)
                end = time.perf_counter()
            except Unavailable as error:
                r["note"] = str(error)
                continue
            except Exception as error:  # a codec that fails is a failed run, said in its row
                r["note"] = f"FAILED: {type(error).__name__}: {error}"
                print(f"peers: {signal['name']}, {name}: {r['note']}", file=sys.stderr)
                ok = False
                continue
            if got.shape != values.shape or got.dtype != values.dtype or not np.array_equal(
                    got, values):
                r["note"] = "FAILED: decoded to other values"
                print(f"peers: {signal['name']}, {name}: decoded to other values",
                      file=sys.stderr)
                ok = False
                continue
            if r["bytes"] is not None and r["bytes"] != size:
                r["note"] = f"sizes differ between rounds ({r['bytes']}, {size})"
            r["bytes"] = size
            r["compress"].append(middle - start)
            r["decompress"].append(end - middle)
            del got, payload
    return results, ok


def bits_a_value(r, count):
    return None if r["bytes"] is None or not r["compress"] else 8 * r["bytes"] / count


def table(signal, results):
    count = signal["values"].size
    s = signal
    known = ", ".join(filter(None, [
        "signed" if s["signed"] else "unsigned",
        f"{s['sample_bits']} sample bits" if s["sample_bits"] else "",
        f"{s['rate']:g} Hz" if s["rate"] else ""]))
    print(f"\n{s['name']}: {count} values ({s['channels']} channel"
          f"{'s' if s['channels'] > 1 else ''}, {known}; raw {4 * count} bytes)")
    print(f"  {'codec':<24} {'bytes':>10} {'bits/value':>10} {'compress':>9} {'decompress':>10}"
          f"   (MV/s)")
    for name, r in results.items():
        bits = bits_a_value(r, count)
        if bits is None:
            print(f"  {name:<24} {'-':>10} {'-':>10} {'-':>9} {'-':>10}   {r['note']}")
            continue
        c = count / statistics.median(r["compress"]) / 1e6
        d = count / statistics.median(r["decompress"]) / 1e6
        note = f"   {r['note']}" if r["note"] else ""
        print(f"  {name:<24} {r['bytes']:>10} {bits:>10.2f} {c:>9.1f} {d:>10.1f}{note}")


def summary(signals, all_results):
    """Bits a value, codecs as rows and signals as columns."""
    names = []
    for results in sorted(all_results.values(), key=len, reverse=True):
        names += [n for n in results if n not in names]
    print("\nbits a value")
    print(f"  {'codec':<24}" + "".join(f" {s['name']:>12}" for s in signals))
    for n in names:
        cells = []
        for s in signals:
            r = all_results[s["name"]].get(n)
            bits = None if r is None else bits_a_value(r, s["values"].size)
            cells.append(f" {'-' if bits is None else f'{bits:.2f}':>12}")
        print(f"  {n:<24}" + "".join(cells))


def targets(signals, all_results):
    """The size targets for our file, each met or missed (or not measured, and why)."""
    print("\nsize targets for our file")

    def bits(signal, name):
        s = next((x for x in signals if x["name"] == signal), None)
        r = None if s is None else all_results[signal].get(name)
        return None if r is None else bits_a_value(r, s["values"].size)

    def why(signal, name):
        r = all_results.get(signal, {}).get(name)
        return f"{signal}, {name}: " + ("not run" if r is None else r["note"] or "not measured")

    def line(text, got, limit, figures):
        if got is None or limit is None:
            print(f"  {text}: not measured ({figures})")
        else:
            print(f"  {text}: {'met' if got <= limit else 'missed'} ({figures})")

    def against(text, signal, name, other, share):
        got, base = bits(signal, name), bits(signal, other)
        line(text, got, None if base is None else share * base,
             f"{got:.3f} against {base:.3f}: {got / base:.3f}" if None not in (got, base) else
             why(signal, name if got is None else other))

    for signal, limit in (("timestamps1k", 6.5), ("alsa", 8.8)):
        got = bits(signal, "ours, level 0")
        line(f"{signal} <= {limit} bits a value at level 0", got, limit,
             f"{got:.2f}" if got is not None else why(signal, "ours, level 0"))
    against("walk100 at level 0 no larger than order 1 only", "walk100", "ours, level 0",
            "ours, order 1 only", 1)
    against("pair at level 0 <= 0.8 of its channels coded apart", "pair", "ours, level 0",
            "ours, channels apart", 0.8)
    smallest = f"ours, level {LEVELS[-1]}"
    for s in signals:
        name = s["name"]
        against(f"{name}: the default no larger than level 0", name, "ours", "ours, level 0", 1)
        against(f"{name}: the default no larger than FLAC -5", name, "ours", "FLAC -5", 1)
        against(f"{name}: level {LEVELS[-1]} no larger than FLAC -8", name, smallest, "FLAC -8", 1)
        if s["sample_bits"] == 16:
            against(f"{name} (audio): level {LEVELS[-1]} <= 0.95 of FLAC -8", name, smallest,
                    "FLAC -8", 0.95)


def shared_memory_dir():
    return "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    p.add_argument("dump", nargs="?", default=os.path.join(here, "..", "build", "bin",
                                                          "signal_dump"),
                   help="signal_dump, or a folder it wrote (default build/bin/signal_dump)")
    p.add_argument("--values", type=int, default=1 << 21, help="values a channel (2^21)")
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--dir", default=None,
                   help="where our files go (default /dev/shm, else the temporary folder)")
    p.add_argument("--quick", action="store_true", help="CI's run: 65,536 values, 1 round")
    a = p.parse_args()
    if a.quick:
        a.values, a.rounds = 1 << 16, 1
    # Only our one file at a time in /dev/shm, which may be small; the inputs on disk.
    work = tempfile.mkdtemp(prefix="xelo-peers-", dir=a.dir or shared_memory_dir())
    inputs = None
    try:
        if os.path.isdir(a.dump):
            folder = a.dump
        else:
            inputs = tempfile.mkdtemp(prefix="xelo-peers-signals-")
            folder = inputs
            subprocess.run([a.dump, "--values", str(a.values), folder], check=True)
        return run(a, folder, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if inputs is not None:
            shutil.rmtree(inputs, ignore_errors=True)


def run(a, folder, work):
    signals = load_signals(folder)
    flac, numcodecs = loader(Flac), loader(load_numcodecs)
    where = (f"our files in {work}" if importlib.util.find_spec("xelo") else
             "ours left out: no xelo package here (run under build/python-venv/venv/bin/python)")
    print(f"inputs from {folder}; {a.rounds} interleaved round{'s' if a.rounds > 1 else ''}, "
          f"medians of wall time; one thread for every codec; {where}")
    ok = True
    all_results = {}
    for s in signals:
        results, good = measure(s, codecs_for(s, work, flac, numcodecs), a.rounds)
        ok = ok and good
        all_results[s["name"]] = results
        table(s, results)
    summary(signals, all_results)
    targets(signals, all_results)
    if ok:
        print("\nevery decode gave the input's values")
        return 0
    print("peers: a codec failed or decoded to other values (said above)", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
