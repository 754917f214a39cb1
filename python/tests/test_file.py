"""Xelo files from Python: round trips, slices against numpy's, metadata, refusals, damage,
append, verify and recover. The bytes are the C++ file layer's; these tests hold the binding to
it from the outside."""
import datetime
import os
import pickle
import re
import threading
import warnings
from pathlib import Path

import numpy as np
import pytest
from conftest import cannot_run

import xelo

FRAME = 64  # samples per frame in most files here, so a few hundred samples span many frames


def walk(samples, channels=None, dtype=np.int32, seed=3):
    shape = (samples,) if channels is None else (samples, channels)
    steps = np.random.default_rng(seed).integers(-300, 301, shape)
    return np.cumsum(steps, axis=0).astype(np.int64).astype(dtype)


def tone(samples, channels=None, dtype=np.int32, seed=5):
    """Tones with a little noise: what the default level stores as predicted stretches."""
    shape = (samples,) if channels is None else (samples, channels)
    t = np.arange(samples).reshape((samples,) + (1,) * (len(shape) - 1))
    noise = np.random.default_rng(seed).integers(-3, 4, shape)
    return (np.round(20000 * np.sin(t * 0.05 * (1 + np.arange(shape[-1]) if channels else 1)))
            + noise).astype(dtype)


def extremes(samples, channels=None, dtype=np.int32, seed=4):
    info = np.iinfo(dtype)
    shape = (samples,) if channels is None else (samples, channels)
    return np.random.default_rng(seed).integers(info.min, info.max, shape, dtype=dtype,
                                                endpoint=True)


@pytest.fixture
def path(tmp_path):
    return tmp_path / "values.xelo"


def back(path, **open_args):
    with xelo.open(path, **open_args) as f:
        return np.asarray(f)


@pytest.mark.parametrize("samples", [0, 1, FRAME - 1, FRAME, FRAME + 1, 5 * FRAME + 7])
@pytest.mark.parametrize("channels", [None, 3])
@pytest.mark.parametrize("dtype", [np.int32, np.uint32])
@pytest.mark.parametrize("make", [walk, extremes])
def test_round_trip(path, samples, channels, dtype, make):
    values = make(samples, channels, dtype)
    xelo.save(path, values, frame_length=FRAME)
    with xelo.open(path) as f:
        assert (f.shape, f.dtype, f.ndim, len(f)) == (values.shape, np.dtype(dtype),
                                                      values.ndim, samples)
        assert f.frames == -(-samples // FRAME)
        assert f.index_state == "found" and f.index_note == "" and f.damage == []
        got = np.asarray(f)
    assert got.dtype == dtype
    np.testing.assert_array_equal(got, values)


def test_default_frame_length_and_one_channel_as_two_dimensions(path):
    values = walk(300_000, 1)
    xelo.save(path, values)
    with xelo.open(path) as f:
        assert f.frame_length == xelo.DEFAULT_FRAME_LENGTH and f.frames == 3 and f.shape == (300_000,)
        np.testing.assert_array_equal(f[:], values[:, 0])


LAYOUTS = {
    "fortran": lambda v: np.asfortranarray(v),
    "strided": lambda v: np.repeat(v, 2, axis=0)[::2],
    "channels_strided": lambda v: np.repeat(v, 2, axis=1)[:, ::2],
    "big_endian": lambda v: v.astype(v.dtype.newbyteorder(">")),
    "read_only": lambda v: np.lib.stride_tricks.as_strided(v, writeable=False),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_any_layout_is_written_as_samples_by_channels(path, layout, monkeypatch):
    values = walk(1000, 3)
    # Copies of a part at a time, several of them here, so the parts join in order.
    monkeypatch.setattr(xelo._saving, "_COPY_SAMPLES", 300)
    xelo.save(path, LAYOUTS[layout](values), frame_length=FRAME)
    np.testing.assert_array_equal(back(path), values)


N = 1000
ROWS = [slice(None), slice(10, 20), slice(FRAME - 1, FRAME + 1), slice(None, None, 7),
        slice(None, None, -1), slice(-1, -200, -3), slice(500, None), slice(None, 0),
        slice(5, 5), slice(None, None, 3 * FRAME + 1), slice(-FRAME, None, -FRAME),
        slice(2 * N, None), slice(-3 * N, 3 * N), 0, 17, -1, N - 1, [3, 900, 3, 0, -1], [],
        np.arange(N) % 3 == 0, Ellipsis]
TWO_D = [(slice(None, None, 5), 1), (slice(100, 300), slice(0, 1)), (3, 1), (-2, slice(None)),
         (Ellipsis, 0), (slice(None), [1, 0, 1]), ([7, 2], slice(None)), (slice(3, 9), -1), ()]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("slices")
    made = {}
    for name, values in {"one": walk(N, None, np.uint32), "two": walk(N, 2)}.items():
        xelo.save(folder / name, values, frame_length=FRAME)
        made[name] = (xelo.open(folder / name), values)
    yield made
    for f, _ in made.values():
        f.close()


@pytest.mark.parametrize("key", ROWS + TWO_D, ids=repr)
def test_indexing_equals_numpys(files, key):
    for f, values in files.values():
        if isinstance(key, tuple) and values.ndim == 1 and len(key) > 1:
            continue
        got = f[key]
        expected = values[key]
        assert type(got) is type(expected) and got.dtype == values.dtype  # scalars too
        assert got.shape == expected.shape
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("key,error", [
    (N, IndexError), (-N - 1, IndexError), ([0, N], IndexError), ((0, 2), IndexError),
    ((0, 0, 0), IndexError), ((Ellipsis, Ellipsis), IndexError), (None, IndexError),
    (1.5, IndexError), (True, IndexError), (([1, 2], [0, 1]), IndexError),
    (np.ones(N - 1, bool), IndexError),
], ids=repr)
def test_indexing_refusals(files, key, error):
    f, _ = files["two"]
    with pytest.raises(error):
        f[key]


@pytest.mark.parametrize("key", [(0, 2), (slice(None), -3), (slice(1, 3), 5)], ids=repr)
def test_a_channel_out_of_range_is_named_as_one(files, key):
    f, _ = files["two"]
    with pytest.raises(IndexError, match=f"channel {key[1]} is out of range for 2 channels"):
        f[key]


def test_asarray_honours_dtype_and_iterates_by_rows(files):
    f, values = files["two"]
    wide = np.asarray(f, dtype=np.int64)
    assert wide.dtype == np.int64
    np.testing.assert_array_equal(wide, values)
    np.testing.assert_array_equal(np.array(list(f)), values)


START = np.datetime64("2026-12-23T10:00:00.123456789", "ns")


@pytest.mark.parametrize("start,expected", [
    (None, None),
    (START, START),
    ("2026-12-23T10:00:00.123456789Z", START),
    ("2026-12-23T11:00:00.123456789+01:00", START),
    (datetime.datetime(2026, 12, 23, 10, 0, 0, 123456),
     np.datetime64("2026-12-23T10:00:00.123456")),
    (datetime.datetime(2026, 12, 23, 5, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=-5))),
     np.datetime64("2026-12-23T10:00")),
    (np.datetime64("1969-12-31T23:59:59.999999999"), np.datetime64(-1, "ns")),
])
def test_metadata_round_trip(path, start, expected):
    attrs = {"station": "ÅBC", "gain": 2.5, "channels": ["north", "east"], "nested": {"a": None}}
    xelo.save(path, walk(10, 2), rate=48000, start=start, attrs=attrs)
    with xelo.open(path) as f:
        assert f.rate == 48000.0 and f.attrs == attrs
        if expected is None:
            assert f.start is None
        else:
            assert f.start.dtype == np.dtype("datetime64[ns]") and f.start == expected
        assert "48000 Hz" in repr(f) and str(path) in repr(f)


def test_no_metadata(path):
    xelo.save(path, walk(10))
    with xelo.open(path) as f:
        assert (f.rate, f.start, f.attrs, f.sample_bits) == (None, None, {}, None)
        for name in ("shape", "dtype", "rate", "start", "attrs"):
            with pytest.raises(AttributeError):  # read-only, as the file
                setattr(f, name, None)
        f.attrs["added"] = 1
        assert f.attrs == {}


@pytest.mark.parametrize("values,kwargs,error", [
    (np.array([0, 2**31], np.int64), {}, ValueError),
    (np.array([-1], np.int64) << 40, {}, ValueError),
    (np.array([2**32], np.uint64), {}, ValueError),
    (np.zeros(4, np.float32), {}, TypeError),
    (np.zeros(4, bool), {}, TypeError),
    (np.array(["a"]), {}, TypeError),
    (np.zeros((2, 2, 2), np.int32), {}, ValueError),
    (np.int32(5), {}, ValueError),
    (np.zeros(4, np.int32), {"attrs": ["a"]}, TypeError),
    (np.zeros(4, np.int32), {"attrs": {"x": float("nan")}}, ValueError),
    (np.zeros(4, np.int32), {"start": 12}, TypeError),
    (np.zeros(4, np.int32), {"start": "yesterday"}, ValueError),
    # Past what nanoseconds in 64 bits hold, which numpy would turn into another time.
    (np.zeros(4, np.int32), {"start": "3000-01-01T00:00:00Z"}, ValueError),
    (np.zeros(4, np.int32), {"start": np.datetime64("1600-01-01", "D")}, ValueError),
    (np.zeros(4, np.int32), {"start": datetime.datetime(2263, 1, 1)}, ValueError),
    (np.zeros(4, np.int32), {"attrs": {"xelo.lost": "mine"}}, xelo.FileError),
    (np.zeros(4, np.int32), {"unfinished": "drop"}, ValueError),
    (np.zeros(4, np.int32), {"rate": 0}, xelo.FileError),
    (np.zeros(4, np.int32), {"rate": float("inf")}, xelo.FileError),
    (np.zeros(4, np.int32), {"rate": "48000"}, TypeError),
    (np.zeros(4, np.int32), {"frame_length": 0}, ValueError),
    (np.zeros(4, np.int32), {"frame_length": -1}, ValueError),
    (np.zeros(4, np.int32), {"frame_length": 1 << 25}, ValueError),
    (np.zeros(4, np.int32), {"frame_length": 1.5}, TypeError),
    (np.zeros((4, 0), np.int32), {}, xelo.FileError),
    (np.zeros(4, np.int32), {"threads": 0}, ValueError),
    (np.zeros(4, np.int32), {"threads": 257}, ValueError),
    (np.zeros(4, np.int32), {"threads": 2.0}, TypeError),
    (np.zeros(4, np.int32), {"threads": True}, TypeError),
    (np.zeros(4, np.int32), {"max_order": 0}, ValueError),
    (np.zeros(4, np.int32), {"max_order": 4}, ValueError),
    (np.zeros(4, np.int32), {"max_order": 2.0}, TypeError),
    (np.zeros(4, np.int32), {"level": -1}, ValueError),
    (np.zeros(4, np.int32), {"level": xelo.MAX_LEVEL + 1}, ValueError),
    (np.zeros(4, np.int32), {"level": 2.0}, TypeError),
    (np.zeros((4, 2), np.int32), {"pairs": [(0, 2)]}, ValueError),
    (np.zeros((4, 2), np.int32), {"pairs": [(1, 2)]}, ValueError),
    (np.zeros((4, 3), np.int32), {"pairs": [(0, 1), (1, 2)]}, ValueError),
    (np.zeros((4, 2), np.int32), {"pairs": [0]}, TypeError),
    (np.zeros((4, 2), np.int32), {"pairs": [(0.5, 1.5)]}, TypeError),
    (np.zeros((4, 2), np.int32), {"pairs": [("0", "1")]}, TypeError),
], ids=repr)
def test_save_refusals_leave_nothing(tmp_path, values, kwargs, error):
    with pytest.raises(error):
        xelo.save(tmp_path / "refused.xelo", values, **kwargs)
    assert os.listdir(tmp_path) == []


def test_every_level_reads_back_and_only_level_0_is_read_by_version_2_readers(tmp_path):
    # A tone with noise, two channels: what the levels above 0 store as predicted stretches.
    rng = np.random.default_rng(6)
    t = np.arange(300000)
    tone = np.round(20000 * np.sin(t * 0.013) + rng.normal(0, 30, t.size))
    values = np.stack([tone, tone * 0.5 + rng.normal(0, 30, t.size)], axis=1).astype(np.int16)
    sizes = []
    for level in range(xelo.MAX_LEVEL + 1):
        path = tmp_path / f"level-{level}.xelo"
        xelo.save(path, values, level=level)
        major = int.from_bytes(path.read_bytes()[8:10], "little")
        assert major == (2 if level == 0 else 3), level
        with xelo.open(path) as f:
            assert f.dtype == np.int16
            np.testing.assert_array_equal(f[:], values)
            np.testing.assert_array_equal(f[123456:123470, 1], values[123456:123470, 1])
        assert xelo.verify(path).sound
        sizes.append(path.stat().st_size)
    assert all(size < 0.9 * sizes[0] for size in sizes[1:]), sizes
    # An append to a level 0 file keeps it one version 2 readers read.
    path = tmp_path / "level-0.xelo"
    xelo.save(path, values, append=True)
    assert int.from_bytes(path.read_bytes()[8:10], "little") == 2
    np.testing.assert_array_equal(back(path), np.concatenate([values, values]))


def test_prediction_and_pairs_make_files_smaller_and_read_back(tmp_path):
    rng = np.random.default_rng(5)
    stamps = (10**9 + np.cumsum(rng.integers(988, 1013, 50000))).astype(np.uint32)
    source = walk(50000)
    pair = np.stack([source + rng.integers(-2, 3, 50000), source + rng.integers(-2, 3, 50000)],
                    axis=1).astype(np.int32)
    # At level 0, whose blocks code steps: the orders and the pair make the difference.
    for name, values, plain in [("stamps", stamps, {"max_order": 1}),
                                ("pair", pair, {"max_order": 1, "pairs": ()})]:
        chosen, apart = tmp_path / f"{name}.xelo", tmp_path / f"{name}-plain.xelo"
        xelo.save(chosen, values, level=0)
        xelo.save(apart, values, level=0, **plain)
        assert chosen.stat().st_size < 0.8 * apart.stat().st_size, name
        np.testing.assert_array_equal(back(chosen), values)
        np.testing.assert_array_equal(back(apart), values)
    # Four channels: only the pair named is coded as one; the others' bytes stay as apart.
    four = np.concatenate([pair, pair[::-1]], axis=1)
    sizes = {}
    for pairs in [(), [(0, 1)], [(0, 1), (2, 3)]]:
        p = tmp_path / f"four-{len(pairs)}.xelo"
        xelo.save(p, four, pairs=pairs)
        np.testing.assert_array_equal(back(p), four)
        sizes[len(pairs)] = p.stat().st_size
    assert sizes[2] < sizes[1] < sizes[0]


def test_failed_save_keeps_the_file_it_would_replace(path):
    xelo.save(path, walk(100))
    with pytest.raises(xelo.FileError):
        xelo.save(path, walk(100, seed=9), rate=-1.0)
    np.testing.assert_array_equal(back(path), walk(100))
    assert os.listdir(path.parent) == [path.name]


def test_open_refusals(tmp_path):
    with pytest.raises(FileNotFoundError):
        xelo.open(tmp_path / "none.xelo")
    block = tmp_path / "block.blk"
    block.write_bytes(xelo.compress(walk(100)))
    with pytest.raises(xelo.FileError, match="block.blk"):
        xelo.open(block)
    assert issubclass(xelo.FileError, xelo.Error) and issubclass(xelo.BlockError, xelo.Error)
    assert issubclass(xelo.Error, ValueError)


def damaged(path, values, frame):
    """Saves values with one byte of the given frame changed, and returns the error reading
    that frame raises. Which byte that is, is found from the outside: the first whose change
    makes a read of the frame fail naming it."""
    xelo.save(path, values, frame_length=FRAME)
    data = bytearray(path.read_bytes())
    for at in range(len(data)):
        data[at] ^= 0x10
        path.write_bytes(data)
        try:
            with xelo.open(path) as f:
                f[frame * FRAME:(frame + 1) * FRAME]
        except xelo.FileError as error:
            if f"frame {frame} " in str(error):
                return error
        data[at] ^= 0x10
    raise AssertionError(f"no byte of frame {frame} found")


@pytest.mark.parametrize("check", [False, True])
def test_damage_names_the_frame_and_returns_no_wrong_values(path, check):
    values = walk(10 * FRAME, 2)
    error = damaged(path, values, 7)
    first, last = 7 * FRAME, 8 * FRAME - 1
    assert str(path) in str(error) and f"frame 7 (values {first} to {last}" in str(error)
    with xelo.open(path, check=check) as f:
        # Only the frames a read needs are decoded: the others read as they were written.
        np.testing.assert_array_equal(f[:first], values[:first])
        np.testing.assert_array_equal(f[last + 1:], values[last + 1:])
        for key in [slice(None), slice(first - 1, first + 1), last, slice(None, None, -5),
                    [0, first]]:
            with pytest.raises(xelo.FileError, match="frame 7"):
                f[key]
        with pytest.raises(xelo.FileError, match="frame 7"):
            np.asarray(f)


def outcome(path, check):
    """What a reader makes of the file at path: its values, or the FileError it raises."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # a file opened by scanning says so
            with xelo.open(path, check=check) as f:
                return np.asarray(f)
    except xelo.FileError as error:
        return error


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    """A small file: three frames (the last one short) of two channels."""
    path = tmp_path_factory.mktemp("small") / "small.xelo"
    values = walk(2 * 16 + 5, 2)
    xelo.save(path, values, rate=10.0, attrs={"a": "b"}, frame_length=16)
    return path, values


@pytest.mark.parametrize("check", [False, True])
def test_no_single_byte_change_reads_as_other_values(small, tmp_path, check):
    """Every byte of the file changed in turn: a read either raises FileError or returns the
    very values written (the change was in bytes no value depends on, such as the index, which
    a reader then does without), and verify calls the file sound only when it reads back."""
    source, values = small
    data = source.read_bytes()
    path = tmp_path / "changed.xelo"
    wrong, caught, harmless = [], 0, 0
    for at in range(len(data)):
        changed = bytearray(data)
        changed[at] ^= 0xFF
        path.write_bytes(changed)
        got = outcome(path, check)
        if isinstance(got, np.ndarray):
            harmless += 1
            if not np.array_equal(got, values):
                wrong.append(at)
        else:
            caught += 1
            assert str(path) in str(got)
            if xelo.verify(path).sound:
                wrong.append(at)
    assert wrong == []
    assert caught > len(data) // 2 and harmless > 0  # both kinds of byte are there


def test_every_truncation_reads_its_complete_frames(small, tmp_path):
    source, values = small
    data = source.read_bytes()
    path = tmp_path / "cut.xelo"
    lengths = set()
    for size in range(len(data)):
        path.write_bytes(data[:size])
        got = outcome(path, False)
        if isinstance(got, np.ndarray):
            assert len(got) in (0, 16, 32, len(values)), size
            np.testing.assert_array_equal(got, values[:len(got)])
            lengths.add(len(got))
            assert not xelo.verify(path).sound
    # Cut in the header, nothing opens; past it, each complete frame reads.
    assert lengths == {0, 16, 32, len(values)}


def test_cut_file_reads_every_complete_frame_and_says_the_index_is_missing(path):
    values = walk(10 * FRAME, 2)
    xelo.save(path, values, frame_length=FRAME)
    data = path.read_bytes()
    path.write_bytes(data[:len(data) // 2])
    with pytest.warns(RuntimeWarning, match="no index") as warned:
        f = xelo.open(path)
    assert str(path) in str(warned[0].message)
    # Two files joined: the first opens, saying the bytes after it are not its own.
    for second in (None, values[:3 * FRAME]):  # the same file twice, and another after it
        joined = path.with_name("joined.xelo")
        if second is not None:
            xelo.save(joined, second)
        joined.write_bytes(data + (data if second is None else joined.read_bytes()))
        with pytest.warns(RuntimeWarning, match="two files joined"):
            xelo.open(joined).close()
    with f:
        assert f.index_state == "missing" and f.index_note
        assert 0 < len(f) < len(values) and len(f) % FRAME == 0
        np.testing.assert_array_equal(np.asarray(f), values[:len(f)])
        assert "index missing" in repr(f)


def test_append(path):
    # Parts that end inside a frame, so each append continues from a short last frame; and
    # one of no values.
    parts = [walk(FRAME + 5, 2, seed=s) for s in range(3)]
    parts.insert(2, parts[0][:0])
    xelo.save(path, parts[0], rate=100.0, attrs={"a": 1}, frame_length=FRAME)
    xelo.save(path, parts[1], append=True)
    xelo.save(path, parts[2], append=True)
    xelo.save(path, parts[3], rate=100, attrs={"a": 1}, append=True)  # the file's own: allowed
    with xelo.open(path) as f:
        assert (f.rate, f.attrs, f.frame_length, f.index_state) == (100.0, {"a": 1}, FRAME,
                                                                     "found")
        np.testing.assert_array_equal(np.asarray(f), np.concatenate(parts))
    assert xelo.verify(path).sound


@pytest.mark.parametrize("values,kwargs", [
    (walk(10, 2, np.uint32), {}),
    (walk(10, 3), {}),
    (walk(10), {}),
    (walk(10, 2), {"rate": 200.0}),
    (walk(10, 2), {"attrs": {"a": 2}}),
    (walk(10, 2), {"start": START}),
    (walk(10, 2), {"frame_length": 2 * FRAME}),
    (walk(10, 2), {"pairs": [(0, 1), (1, 2)]}),
], ids=["kind", "channels", "one_channel", "rate", "attrs", "start", "frame_length", "pairs"])
def test_append_refusals_leave_the_file_as_it_was(path, values, kwargs):
    first = walk(100, 2)
    xelo.save(path, first, rate=100.0, attrs={"a": 1}, frame_length=FRAME)
    before = path.read_bytes()
    with pytest.raises(ValueError):  # xelo.FileError is one too
        xelo.save(path, values, append=True, **kwargs)
    assert path.read_bytes() == before


def test_append_to_no_file_writes_one(path):
    values = walk(10)
    xelo.save(path, values, append=True)
    np.testing.assert_array_equal(back(path), values)


def test_context_manager_closes_and_pickles_as_its_path(path):
    values = walk(500, 2)
    xelo.save(path, values, frame_length=FRAME)
    with xelo.open(path, check=True) as f:
        copy = pickle.loads(pickle.dumps(f))
    assert f.closed and "closed" in repr(f)
    with pytest.raises(ValueError, match="closed"):
        f[0]
    with copy:
        assert not copy.closed and copy.check
        np.testing.assert_array_equal(copy[::3], values[::3])
    assert len(pickle.dumps(f)) < 1000  # the path, not the values


def test_threads_share_one_file(path):
    values = walk(40 * FRAME, 2)
    xelo.save(path, values, frame_length=FRAME)
    failures = []
    with xelo.open(path) as f:
        def read(seed):
            rng = np.random.default_rng(seed)
            for _ in range(50):
                a, b = sorted(rng.integers(0, len(values), 2))
                if not np.array_equal(f[a:b + 1], values[a:b + 1]):
                    failures.append((a, b))
        threads = [threading.Thread(target=read, args=(s,)) for s in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert failures == []


@pytest.mark.parametrize("channels", [None, 3])
def test_every_thread_count_writes_the_same_file_and_reads_the_same_values(tmp_path, channels):
    values = walk(37 * FRAME + 5, channels)
    paths = []
    for threads in (1, 2, 8, None):
        paths.append(tmp_path / f"t{threads}.xelo")
        xelo.save(paths[-1], values, frame_length=FRAME, threads=threads)
    first = paths[0].read_bytes()
    assert all(p.read_bytes() == first for p in paths[1:])
    with xelo.open(paths[0], threads=8) as f:
        np.testing.assert_array_equal(f[:], values)
        np.testing.assert_array_equal(f[FRAME // 2:30 * FRAME + 3], values[FRAME // 2:30 * FRAME + 3])
        for threads in (1, 3):
            np.testing.assert_array_equal(f.read(5, 20 * FRAME, threads=threads),
                                          values[5:20 * FRAME])
        np.testing.assert_array_equal(f.read(), values)
        copy = pickle.loads(pickle.dumps(f))
    with copy:
        np.testing.assert_array_equal(copy[:], values)
    with xelo.open(paths[0]) as f:
        for start, stop, error in [(-1, 5, IndexError), (0, len(values) + 1, IndexError),
                                   (9, 8, IndexError), (0.5, 8, TypeError)]:
            with pytest.raises(error):
                f.read(start, stop)
        with pytest.raises(ValueError):
            f.read(0, 5, threads=0)


def test_a_damaged_frame_among_many_is_named_the_same_at_every_thread_count(path, tmp_path):
    values = walk(40 * FRAME, 2)
    xelo.save(path, values, frame_length=FRAME)
    sound = np.frombuffer(path.read_bytes(), np.uint8)
    changes = []
    for frame in (17, 25):
        damaged(path, values, frame)
        changes.append(np.frombuffer(path.read_bytes(), np.uint8) ^ sound)
    path.write_bytes((sound ^ changes[0] ^ changes[1]).tobytes())  # both frames damaged
    messages, reports, recovered = set(), [], []
    for threads in (1, 8):
        with xelo.open(path, threads=threads) as f:
            np.testing.assert_array_equal(f[:17 * FRAME], values[:17 * FRAME])
            with pytest.raises(xelo.FileError) as raised:
                f[3 * FRAME:]
            messages.add(str(raised.value))
        reports.append(xelo.verify(path, threads=threads).faults)
        out = tmp_path / f"r{threads}.xelo"
        xelo.recover(path, out, threads=threads)
        recovered.append(out.read_bytes())
    assert len(messages) == 1 and "frame 17" in messages.pop()
    assert reports[0] == reports[1] and len(reports[0]) >= 2
    assert recovered[0] == recovered[1]


def test_verify_and_recover(path, tmp_path):
    values = walk(10 * FRAME, 2)
    xelo.save(path, values, frame_length=FRAME)
    report = xelo.verify(path)
    assert report.sound and report.faults == [] and (report.frames, report.values) == (
        10, 10 * FRAME)

    damaged(path, values, 3)
    report = xelo.verify(path)
    assert not report.sound and any("frame 3" in fault for fault in report.faults)

    out = tmp_path / "recovered.xelo"
    recovered = xelo.recover(path, out)
    assert (recovered.frames, recovered.values) == (9, 9 * FRAME)
    assert [(lost.first, lost.end) for lost in recovered.lost] == [(3 * FRAME, 4 * FRAME)]
    kept = np.concatenate([values[:3 * FRAME], values[4 * FRAME:]])
    np.testing.assert_array_equal(back(out), kept)
    assert xelo.verify(out).sound
    with pytest.raises(xelo.FileError):  # out exists: replaced only when asked
        xelo.recover(path, out)
    xelo.recover(path, out, replace=True)


def test_package_readme_examples_run(tmp_path, monkeypatch):
    readme = Path(__file__).resolve().parent.parent / "README.md"
    examples = re.findall(r"```python\n(.*?)```", readme.read_text(), re.S)
    assert len(examples) >= 2
    monkeypatch.chdir(tmp_path)
    scope = {}
    for code in examples:
        exec(compile(code, str(readme), "exec"), scope)
    np.testing.assert_array_equal(scope["everything"], scope["samples"])
    assert scope["peak"] == abs(scope["samples"]).max()


def test_an_append_that_raises_is_undone_byte_for_byte(path, monkeypatch):
    xelo.save(path, walk(300, 2), frame_length=FRAME)
    before = path.read_bytes()
    # A KeyboardInterrupt in the third part of a long append (any exception does the same).
    calls = {"n": 0}
    real = np.ascontiguousarray

    def interrupted(*args, **kwargs):
        calls["n"] += 1
        if calls["n"] == 3:
            raise KeyboardInterrupt
        return real(*args, **kwargs)

    monkeypatch.setattr(xelo._saving, "_COPY_SAMPLES", 50)
    monkeypatch.setattr(np, "ascontiguousarray", interrupted)
    with pytest.raises(KeyboardInterrupt) as raised:
        xelo.save(path, np.asfortranarray(walk(1000, 2, seed=9)), append=True)
    monkeypatch.undo()
    assert any("the append was undone: the file is as it was before it (300 values per "
               "channel)" in note for note in getattr(raised.value, "__notes__", []))
    assert path.read_bytes() == before
    assert not os.path.exists(str(path) + ".append-journal")


def test_an_append_the_disk_cannot_hold_is_undone_and_a_retry_stores_each_value_once(path):
    import resource
    import signal
    first, more = walk(300, 2), walk(20000, 2, seed=8)
    xelo.save(path, first, frame_length=FRAME)
    before = path.read_bytes()
    # A limit on file size fails a write as a full disk does (with the signal it sends ignored).
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    was = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (len(before) + 8192, hard))
    try:
        with pytest.raises(xelo.FileError) as raised:
            xelo.save(path, more, append=True)
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        signal.signal(signal.SIGXFSZ, was)
    assert "File too large" in str(raised.value)
    assert any("the append was undone: the file is as it was before it (300 values per "
               "channel)" in note for note in getattr(raised.value, "__notes__", []))
    assert path.read_bytes() == before
    assert not os.path.exists(str(path) + ".append-journal")
    xelo.save(path, more, append=True)
    np.testing.assert_array_equal(back(path), np.concatenate([first, more]))


def test_a_stopped_append_is_refused_until_undone_or_kept(path, monkeypatch):
    first, more = walk(300, 2), walk(500, 2, seed=7)
    xelo.save(path, first, frame_length=FRAME)
    before = path.read_bytes()
    journal = Path(str(path) + ".append-journal")
    # The journal an append makes before it changes a byte, as a killed process leaves it.
    kept = {}

    def stop(*args, **kwargs):
        kept["journal"] = journal.read_bytes()
        raise KeyboardInterrupt

    monkeypatch.setattr(np, "ascontiguousarray", stop)
    with pytest.raises(KeyboardInterrupt):
        xelo.save(path, np.asfortranarray(more), append=True)
    monkeypatch.undo()
    assert path.read_bytes() == before
    xelo.save(path, more, append=True)
    after = path.read_bytes()
    # Killed half-way through its frames: the bytes up to there, and its journal.
    cut = len(before) + (len(after) - len(before)) // 2
    for how in ("undo", "keep"):
        path.write_bytes(after[:cut])
        journal.write_bytes(kept["journal"])
        with pytest.warns(xelo.UnfinishedFileWarning,
                          match="an append stopped before it finished: it left values 300 to"):
            with xelo.open(path) as f:
                left = np.asarray(f)
        np.testing.assert_array_equal(left, np.concatenate([first, more])[:len(left)])
        assert 300 < len(left) < 800
        report = xelo.verify(path)
        assert not report.sound and "an append stopped" in report.faults[0]
        with pytest.raises(xelo.FileError, match=r'unfinished="undo"\) undoes what it left'):
            xelo.save(path, more, append=True)
        assert path.read_bytes() == after[:cut]
        if how == "undo":
            with pytest.warns(xelo.UnfinishedFileWarning, match="the append that stopped was "
                                                                "undone"):
                xelo.save(path, more, append=True, unfinished="undo")
            assert path.read_bytes() == after
        else:
            with pytest.warns(xelo.UnfinishedFileWarning, match="kept to its last whole "
                                                                "frame"):
                xelo.save(path, more[len(left) - 300:], append=True, unfinished="keep")
            np.testing.assert_array_equal(back(path), np.concatenate([first, more]))
        assert not journal.exists() and xelo.verify(path).sound


def _damaged_files(good, appended, journal):
    """Each way a file is found damaged or unfinished, as (name, bytes, its journal or None):
    `appended` is `good` appended to, and `journal` that append's journal."""
    flipped = lambda at: good[:at] + bytes([good[at] ^ 1]) + good[at + 1:]  # noqa: E731
    return [("sound", good, None),
            ("bytes after its end", good + b"\x55" * 5000, None),
            ("version bytes", good[:8] + b"\x09" + good[9:], None),
            ("a frame", flipped(200), None),
            ("its index", flipped(len(good) - 30), None),
            ("cut inside its index", good[:-40], None),
            ("cut inside its trailer", good[:-3], None),
            ("cut inside a frame", good[:300], None),
            ("an append stopped", appended[:(len(good) + len(appended)) // 2], journal)]


# Over blocks and plain values (a walk) and over predicted stretches (tones).
@pytest.mark.parametrize("signal", [walk, tone])
def test_the_tool_and_the_package_give_one_verdict_in_the_same_words(path, monkeypatch, signal):
    if not os.environ.get("XELO_TEST_TOOL"):
        cannot_run("the tool is not built")
    import subprocess
    xelo.save(path, signal(5 * FRAME, 2), frame_length=FRAME)
    good = path.read_bytes()
    journal = Path(str(path) + ".append-journal")
    kept = {}

    def stop(*args, **kwargs):  # the journal an append writes before it changes a byte
        kept["journal"] = journal.read_bytes()
        raise KeyboardInterrupt

    monkeypatch.setattr(np, "ascontiguousarray", stop)
    with pytest.raises(KeyboardInterrupt):
        xelo.save(path, np.asfortranarray(signal(3 * FRAME, 2)), append=True)
    monkeypatch.undo()
    xelo.save(path, signal(3 * FRAME, 2), append=True)
    for how, data, its_journal in _damaged_files(good, path.read_bytes(), kept["journal"]):
        path.write_bytes(data)
        if its_journal is None:
            journal.unlink(missing_ok=True)
        else:
            journal.write_bytes(its_journal)
        tool = subprocess.run([os.environ["XELO_TEST_TOOL"], "verify", str(path)],
                              capture_output=True, text=True)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", xelo.UnfinishedFileWarning)
            report = xelo.verify(path)
        assert (tool.returncode == 0) == report.sound and tool.returncode in (0, 3), (how, tool)
        # The tool's lines, each "FILE: fault", then its summary; a fault may end with the
        # tool's own way out ("; 'xelo recover FILE OUT' ...") where the package names its own.
        lines = (tool.stdout + tool.stderr).splitlines()[:-1]
        said = [line.removeprefix(f"{path}: ") for line in lines]
        assert len(said) == len(report.faults), (how, said, report.faults)
        for words, fault in zip(said, report.faults):
            assert words == fault or words.startswith(fault + "; "), (how, words, fault)


def test_a_file_without_its_index_warns_by_its_own_class_and_tells_the_truth(path):
    values = walk(10 * FRAME, 2)
    xelo.save(path, values, frame_length=FRAME)
    data = path.read_bytes()
    path.write_bytes(data + b"\x55" * 5000)
    with pytest.warns(xelo.UnfinishedFileWarning) as warned:
        xelo.open(path).close()
    assert issubclass(xelo.UnfinishedFileWarning, RuntimeWarning)
    assert "5000 bytes after the file's end" in str(warned[0].message)
    # verify says what the tool says: bytes not the file's, not an index cut short.
    assert any("5000 bytes after the file's end" in f for f in xelo.verify(path).faults)
    assert not any("cut short" in f for f in xelo.verify(path).faults)
    with warnings.catch_warnings():
        warnings.simplefilter("error", xelo.UnfinishedFileWarning)
        with pytest.raises(xelo.UnfinishedFileWarning):
            xelo.open(path)
    # Damage to the version bytes is damage (recover keeps the frames), not a newer writer's.
    damaged = bytearray(data)
    damaged[8] = 9
    path.write_bytes(bytes(damaged))
    with pytest.raises(xelo.FileError, match="header damaged: its version reads 9.1, yet the "
                                             "header checks as version 3.*xelo.recover"):
        xelo.open(path)


def test_recover_never_writes_over_the_file_it_recovers(path, tmp_path):
    xelo.save(path, walk(100))
    before = path.read_bytes()
    link = tmp_path / "link.xelo"
    link.symlink_to(path)
    for out in (path, link, tmp_path / "." / path.name):
        with pytest.raises(xelo.FileError, match="is the file being recovered"):
            xelo.recover(path, out, replace=True)
    assert path.read_bytes() == before


@pytest.mark.parametrize("attributes, why", [
    (b"[1, 2]", "not a JSON object"),
    (b'{"a": ', "not a JSON object"),
    (b'{"a": "\xc3\x28"}', "not UTF-8"),
    (b'{"a": "x\\u0000y"}', "NUL"),
    (b'{"a": ' + b"[" * 2000 + b"]" * 2000 + b"}", "not a JSON object"),
], ids=["list", "cut", "not_utf8", "nul", "nested_2000_deep"])
def test_attributes_no_writer_of_ours_writes_raise_file_error(path, attributes, why):
    xelo.save(path, walk(10))
    data = bytearray(path.read_bytes())
    # The header rewritten with these attributes and its CRC made right.
    header_end = 48 + int.from_bytes(data[44:48], "little")
    header = data[:48] + attributes
    header[44:48] = len(attributes).to_bytes(4, "little")
    header += _crc32c(bytes(header)).to_bytes(4, "little")
    rest = data[header_end + 4:]
    path.write_bytes(bytes(header) + bytes(rest))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", xelo.UnfinishedFileWarning)  # its index is elsewhere now
        with xelo.open(path) as f:
            np.testing.assert_array_equal(np.asarray(f), walk(10))
            with pytest.raises(xelo.FileError, match=why):
                f.attrs
    assert any(why in fault for fault in xelo.verify(path).faults)


def _crc32c(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 & -(crc & 1))
    return crc ^ 0xFFFFFFFF


@pytest.mark.parametrize("wide,kept", [(np.int64, np.int32), (np.uint64, np.uint32)])
def test_64_bit_arrays_whose_values_fit_are_kept_as_32_bit_ones(path, wide, kept):
    limits = np.iinfo(kept)
    values = np.array([[limits.min, 1], [limits.max, 2], [0, 3]], wide)
    xelo.save(path, values)
    np.testing.assert_array_equal(back(path), values)
    assert back(path).dtype == kept
    xelo.save(path, np.arange(4, dtype=wide).reshape(2, 2), append=True)
    assert len(back(path)) == 5
    with pytest.raises(ValueError, match=r"value \d+ at index \(1, 0\) does not fit"):
        xelo.save(path, np.array([[1, 1], [int(limits.max) + 1, 1]], wide), append=True)
    assert len(back(path)) == 5


@pytest.mark.parametrize("dtype", [np.int8, np.uint8, np.int16, np.uint16])
def test_narrow_arrays_are_kept_with_their_width_and_read_back_as_their_type(path, dtype):
    info = np.iinfo(dtype)
    values = np.random.default_rng(8).integers(info.min, info.max, (500, 2), endpoint=True,
                                               dtype=dtype)
    values[:2] = [[info.min, info.max], [info.max, info.min]]
    xelo.save(path, values, frame_length=FRAME)
    with xelo.open(path) as f:
        assert f.dtype == np.dtype(dtype) and f.sample_bits == info.bits
        np.testing.assert_array_equal(np.asarray(f), values)
        np.testing.assert_array_equal(f[7:300:3, 1], values[7:300:3, 1])
    more = values[::-1]
    xelo.save(path, more, append=True)
    np.testing.assert_array_equal(back(path), np.concatenate([values, more]))
    with pytest.raises(ValueError, match="cannot append"):
        xelo.save(path, values.astype(np.int32), append=True)
    assert xelo.verify(path).sound


def test_wide_arrays_take_the_longest_frame_that_fits(path):
    values = walk(3, 1000)
    xelo.save(path, values)
    with xelo.open(path) as f:
        assert f.frame_length == (1 << 26) // 1000
        np.testing.assert_array_equal(np.asarray(f), values)


def test_save_holds_the_lock_every_writer_takes_and_removes_what_killed_writers_left(path):
    import fcntl
    xelo.save(path, walk(100))
    before = path.read_bytes()
    held = os.open(path, os.O_RDWR)
    try:
        fcntl.flock(held, fcntl.LOCK_EX)  # as an append, or the tool replacing it, holds it
        with pytest.raises(xelo.FileError, match="another process is writing it"):
            xelo.save(path, walk(100, seed=5))
        with pytest.raises(xelo.FileError, match="another process is writing it"):
            xelo.save(path, walk(10), append=True)
    finally:
        os.close(held)
    assert path.read_bytes() == before
    left = path.with_name(path.name + ".partial-Ab12Cd")  # a killed writer's temporary
    left.write_bytes(b"partial")
    xelo.save(path, walk(100, seed=5))
    assert not left.exists() and sorted(os.listdir(path.parent)) == [path.name]
    np.testing.assert_array_equal(back(path), walk(100, seed=5))


def test_a_file_changed_since_it_was_opened_is_not_read_as_the_one_opened(path):
    xelo.save(path, walk(10 * FRAME), frame_length=FRAME)
    with xelo.open(path) as f:
        assert len(f) == 10 * FRAME
        # Another writer appends to it in place: a second reader (one a thread would take)
        # finds it changed, rather than read its new frames as the ones the first reader knows.
        xelo.save(path, walk(2 * FRAME, seed=4), append=True)
        busy = f._readers.pop()
        try:
            with pytest.raises(xelo.FileError, match="the file changed since it was opened"):
                f[:FRAME]
        finally:
            f._readers.append(busy)


def test_an_append_of_values_past_the_recorded_width_is_refused_and_undone(path):
    xelo.save(path, np.array([1, -2, 3], np.int32))
    data = bytearray(path.read_bytes())
    data[17] = 24  # a 24-bit recording, as the tool keeps a WAV's width; read as int32
    header_end = 48 + int.from_bytes(data[44:48], "little")
    data[header_end:header_end + 4] = _crc32c(bytes(data[:header_end])).to_bytes(4, "little")
    path.write_bytes(bytes(data))
    before = path.read_bytes()
    with pytest.raises(xelo.FileError, match=r"value 8388608 \(sample 4, channel 1\) does not "
                                             "fit its 24-bit samples"):
        xelo.save(path, np.array([8388607, 8388608], np.int32), append=True)
    assert path.read_bytes() == before and xelo.verify(path).sound
    xelo.save(path, np.array([8388607, -8388608], np.int32), append=True)
    np.testing.assert_array_equal(back(path), [1, -2, 3, 8388607, -8388608])


def test_values_past_the_sample_width_the_header_records_raise_rather_than_wrap(path):
    values = np.array([1, -2, 40000, 5], np.int32)
    xelo.save(path, values)
    data = bytearray(path.read_bytes())
    data[17] = 16  # the header now says 16-bit samples, which 40000 is not
    header_end = 48 + int.from_bytes(data[44:48], "little")
    data[header_end:header_end + 4] = _crc32c(bytes(data[:header_end])).to_bytes(4, "little")
    path.write_bytes(bytes(data))
    with xelo.open(path) as f:
        assert f.dtype == np.int16
        np.testing.assert_array_equal(f[:2], values[:2])
        with pytest.raises(xelo.FileError, match="40000 .* does not fit the header's 16-bit"):
            f[:]
    assert any("does not fit the header's 16-bit samples" in fault
               for fault in xelo.verify(path).faults)
