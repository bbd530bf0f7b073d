"""The stereo_ratio package: the tool's figures from arrays, files and bytes, read in place."""
import copy
import dataclasses
import functools
import hashlib
import io
import json
import math
import os
import pickle
import shutil
import struct
import subprocess
import sys
import textwrap
import threading
import tracemalloc

import numpy as np
import pytest

import stereo_ratio
from support import (SOURCE_DIR, VECTORS_DIR, noise_frames, ratio_lines, read_raw_frames,
                     read_wav_frames, run_tool, vector_names, without_provenance, write_float_wav,
                     write_raw, write_wav)


def double_bits(value):
    return struct.pack(">d", value).hex()


def float_bits(value):
    return struct.pack(">f", value).hex()


def figures(result):
    """Everything measured, without the description of the input."""
    document = result.to_dict()
    del document["input"]
    return document


def manifest_statuses():
    lines = (VECTORS_DIR / "manifest.tsv").read_text().splitlines()[1:]
    return {fields[0]: int(fields[2]) for fields in (line.split("\t") for line in lines)}


@pytest.mark.parametrize("name", vector_names())
def test_reference_recordings_give_the_tools_figures_to_the_bit(name):
    frames = read_raw_frames(VECTORS_DIR / f"{name}.raw")
    result = stereo_ratio.measure(frames, checksums=True)

    assert ratio_lines(result) == (VECTORS_DIR / f"{name}.out").read_text()
    assert result.follow.verified % 256 == manifest_statuses()[name]
    expected = json.loads((VECTORS_DIR / f"{name}.analysis.json").read_text())
    assert result.frames == expected["frames"] == len(frames)
    for channel_name in ("lead", "follow"):
        channel, want = getattr(result, channel_name), expected[channel_name]
        assert (channel.stream_bytes, channel.verified, channel.defect) == (
            want["stream_bytes"], want["verified"], want["defect"]), channel_name
        assert f"{channel.residual_crc32:08x}" == want["residual_crc32"]
        assert f"{channel.stream_crc32:08x}" == want["stream_crc32"]
        assert [double_bits(value) for value in channel.coefficients] == [
            coefficient["bits"] for coefficient in want["coefficients"]]
        assert (channel.mismatch_index, channel.cut_index) == (None, None)
        assert channel.coded_values == result.frames - 1
    assert [(entry.visits, entry.stops, float_bits(entry.bit_probability))
            for entry in result.model] == [
        (entry["visits"], entry["stops"], entry["bits"]) for entry in expected["model"]]
    assert result.checksums is True
    assert (result.input.name, result.input.format) == ("", "memory")


def unaligned(frames):
    """The frames, C-contiguous, one byte past an aligned address."""
    buffer = np.zeros(frames.nbytes + 1, dtype=np.uint8)
    copy = buffer[1:].view(np.int16).reshape(frames.shape)
    copy[...] = frames
    assert not copy.flags.aligned
    return copy


# Each layout gives measure's arguments for the same frames, and whether they must be copied:
# every layout is read in place at its strides but a byte-swapped one.
LAYOUTS = {
    "c_contiguous": (lambda f: ((np.ascontiguousarray(f),), {}), False),
    "two_channels": (lambda f: ((f[:, 0].copy(), f[:, 1].copy()), {}), False),
    "fortran_order": (lambda f: ((np.asfortranarray(f),), {}), False),
    # Columns in reverse order (a negative stride), swapped back.
    "fortran_reversed": (lambda f: ((np.asfortranarray(f[:, ::-1])[:, ::-1],), {}), False),
    "swapped_back": (lambda f: ((np.ascontiguousarray(f[:, ::-1]),), {"swap": True}), False),
    "swapped_back_by_a_numpy_bool": (
        lambda f: ((np.ascontiguousarray(f[:, ::-1]),), {"swap": np.True_}), False),
    "every_other_row": (lambda f: ((np.repeat(f, 2, axis=0)[::2],), {}), False),
    "rows_backwards": (lambda f: ((np.ascontiguousarray(f[::-1])[::-1],), {}), False),
    "strided_channels": (lambda f: ((np.repeat(f[:, 0], 3)[::3], np.repeat(f[:, 1], 3)[::3]), {}),
                         False),
    "unaligned": (lambda f: ((unaligned(f),), {}), False),
    "big_endian": (lambda f: ((f.astype(">i2"),), {}), True),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_every_layout_of_the_same_frames_gives_the_same_figures(layout):
    frames = read_raw_frames(VECTORS_DIR / "n3000_pair.raw")  # read-only, two unlike channels
    make_arguments, _ = LAYOUTS[layout]
    args, options = make_arguments(frames)
    expected = stereo_ratio.measure(frames, checksums=True)
    measured = figures(stereo_ratio.measure(*args, checksums=True, **options))
    # The content key is of the samples as given, follow then lead: a swap changes the figures'
    # channels back, not the key of what was given.
    given = frames[:, ::-1] if options.get("swap") else frames
    assert measured.pop("audio_md5") == hashlib.md5(
        np.ascontiguousarray(given).astype("<i2").tobytes()).hexdigest()
    expected = figures(expected)
    del expected["audio_md5"]
    assert measured == expected


@pytest.mark.parametrize("layout", LAYOUTS)
def test_only_a_byte_swapped_layout_is_copied(layout):
    # numpy reports its buffers to tracemalloc, so a copy of the frames shows in the peak.
    frames = noise_frames(1 << 20)
    make_arguments, copied = LAYOUTS[layout]
    args, options = make_arguments(frames)
    tracemalloc.start()
    try:
        before, _ = tracemalloc.get_traced_memory()
        stereo_ratio.measure(*args, **options)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    grown = peak - before
    if copied:
        assert grown >= frames.nbytes
    else:
        assert grown < frames.nbytes // 16


def test_swap_measures_the_channels_exchanged():
    frames = read_raw_frames(VECTORS_DIR / "n3000_pair.raw")
    swapped = stereo_ratio.measure(frames, swap=True)
    assert ratio_lines(swapped) == (VECTORS_DIR / "n3000_pair_swapped.out").read_text()
    assert (swapped.input.follow_channel, swapped.input.lead_channel) == (2, 1)


def test_an_audio_file_gives_the_figures_of_its_raw_twin_its_bytes_and_its_frames(tmp_path):
    frames = noise_frames(3000)
    write_wav(tmp_path / "take.wav", frames, rate=48000)
    write_raw(tmp_path / "take.raw", frames)

    wav = stereo_ratio.measure_file(tmp_path / "take.wav", checksums=True)  # os.PathLike
    raw = stereo_ratio.measure_file(str(tmp_path / "take.raw"), checksums=True)
    wav_bytes = (tmp_path / "take.wav").read_bytes()
    from_bytes = [
        stereo_ratio.measure_bytes(wav_bytes, checksums=True),
        stereo_ratio.measure_bytes(bytearray(wav_bytes), name="x.wav", checksums=True),
        stereo_ratio.measure_bytes(memoryview(wav_bytes), checksums=True),
        stereo_ratio.measure_bytes(io.BytesIO(wav_bytes), checksums=True),
    ]
    with open(tmp_path / "take.wav", "rb") as file:
        from_bytes.append(stereo_ratio.measure_bytes(file, checksums=True))
    assert figures(wav) == figures(raw) == figures(stereo_ratio.measure(frames, checksums=True))
    for result in from_bytes:
        assert figures(result) == figures(wav)
    assert wav.input == stereo_ratio.InputInfo(
        name=str(tmp_path / "take.wav"), format="WAV", encoding="16-bit PCM", sample_rate=48000,
        bits=16, channels=2, follow_channel=1, lead_channel=2, converted=False,
        format_description="WAV (Microsoft)", frames=3000,
        file_size=os.stat(tmp_path / "take.wav").st_size,
        file_mtime_ns=os.stat(tmp_path / "take.wav").st_mtime_ns)
    assert [result.input.name for result in from_bytes] == [
        "", "x.wav", "", "", str(tmp_path / "take.wav")]  # a file object's own name
    assert (raw.input.format, raw.input.sample_rate, raw.input.name) == (
        "raw", 0, str(tmp_path / "take.raw"))


def test_measure_bytes_reads_a_file_object_to_its_end_however_little_each_read_gives(tmp_path):
    # A non-blocking pipe: each read() gives what has arrived, or None when nothing has.
    write_wav(tmp_path / "take.wav", noise_frames(3000))
    data = (tmp_path / "take.wav").read_bytes()
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)

    def write_slowly():
        import time
        with open(write_end, "wb", buffering=0) as out:
            for start in range(0, len(data), 1000):
                out.write(data[start:start + 1000])
                time.sleep(0.002)

    writer = threading.Thread(target=write_slowly)
    writer.start()
    try:
        with open(read_end, "rb", buffering=0) as stream:
            result = stereo_ratio.measure_bytes(stream)
    finally:
        writer.join()
    assert figures(result) == figures(stereo_ratio.measure_bytes(data))


class _Reader:
    """A file object over data that gives at most 1000 bytes a read(), each piece as give makes
    it from (buffer, bytes this time): a reader that reuses its buffer overwrites what it gave
    before, as readers built on readinto() do."""

    def __init__(self, data, give):
        self.data, self.give, self.at = data, give, 0
        self.buffer = bytearray(1000)

    def read(self, size=-1):
        piece = self.data[self.at:self.at + min(size, 1000)]
        self.at += len(piece)
        return self.give(self.buffer, piece)


def _refilled(buffer, piece):
    buffer[:] = piece  # the same bytearray, resized in place
    return buffer


def _viewed(buffer, piece):
    buffer[:len(piece)] = piece
    return memoryview(buffer)[:len(piece)]


# File objects measure_bytes reads to their end: whatever each read() gives (bytes, or a
# bytearray or memoryview that the next read() overwrites) is the file's until the end.
FILE_OBJECTS = {
    "bytes_io": lambda data: io.BytesIO(data),
    "new_bytes_each_read": lambda data: _Reader(data, lambda buffer, piece: piece),
    "one_bytearray_refilled": lambda data: _Reader(data, _refilled),
    "views_of_one_buffer": lambda data: _Reader(data, _viewed),
}


@pytest.mark.parametrize("kind", FILE_OBJECTS)
def test_measure_bytes_keeps_each_piece_a_file_object_gives_as_it_was(kind):
    data = (SOURCE_DIR / "examples" / "demo.raw").read_bytes()
    result = stereo_ratio.measure_bytes(FILE_OBJECTS[kind](data), checksums=True)
    assert figures(result) == figures(stereo_ratio.measure_bytes(data, checksums=True))


class _Stalled:
    """A non-blocking stream with no descriptor: read() gives None (nothing ready) for
    stall_seconds after each piece, then the next piece."""

    def __init__(self, pieces, stall_seconds):
        import time
        self.pieces, self.stall, self.clock = list(pieces), stall_seconds, time.monotonic
        self.since = self.clock()

    def read(self, size=-1):
        if self.clock() - self.since < self.stall:
            return None
        self.since = self.clock()
        return self.pieces.pop(0) if self.pieces else b""


def test_a_file_object_that_gives_nothing_for_read_timeout_seconds_raises():
    # Stalls shorter than read_timeout are waited out, however many there are and however long
    # they take in all; read() giving None for longer raises, naming the stream, its wait and
    # what to do.
    data = (SOURCE_DIR / "examples" / "demo.raw").read_bytes()
    pieces = [data[start:start + 100000] for start in range(0, len(data), 100000)]
    assert len(pieces) >= 6
    stalled = stereo_ratio.measure_bytes(_Stalled(pieces, 0.06), read_timeout=0.25)
    assert stalled == stereo_ratio.measure_bytes(data)
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    try:
        # One with no descriptor, and a non-blocking pipe whose writer is there and writes
        # nothing: one to wait on.
        with open(read_end, "rb", buffering=0) as pipe:
            for stream in (_Stalled(pieces, math.inf), pipe):
                with pytest.raises(stereo_ratio.ReadError) as raised:
                    stereo_ratio.measure_bytes(stream, name="feed", read_timeout=0.1)
                assert str(raised.value) == (
                    "feed: no data for 0.1 seconds: the file object's read() gave None "
                    "(nothing ready) all that time; read_timeout=None waits for as long as it "
                    "takes")
                assert raised.value.filename == "feed" and raised.value.remedy is None
                assert_pickles_whole(raised.value)
    finally:
        os.close(write_end)


def test_a_file_name_that_is_not_utf8_comes_back_as_given(tmp_path):
    path = os.fsdecode(os.fsencode(tmp_path) + b"/take\xff.raw")  # with a lone surrogate
    write_raw(path, noise_frames(100))
    assert stereo_ratio.measure_file(path).input.name == path
    assert stereo_ratio.measure_file(os.fsencode(path)).input.name == path  # bytes too
    with pytest.raises(FileNotFoundError) as raised:
        stereo_ratio.measure_file(path + ".missing")
    assert raised.value.filename == path + ".missing"


def test_standard_input_is_read_for_a_dash(tmp_path):
    frames = noise_frames(500)
    write_raw(tmp_path / "take.raw", frames)
    child = textwrap.dedent("""
        import stereo_ratio
        result = stereo_ratio.measure_file("-")
        print(result.input.name, result.lead.ratio, result.follow.ratio)
    """)
    with open(tmp_path / "take.raw", "rb") as stdin:
        out = subprocess.run([sys.executable, "-c", child], stdin=stdin, capture_output=True,
                             text=True, check=True).stdout
    expected = stereo_ratio.measure(frames)
    assert out.split() == ["-", repr(expected.lead.ratio), repr(expected.follow.ratio)]


# (channels, swap): the file's channels measured as (follow, lead), counted from 1, as
# measure_file takes them and result.input gives them back.
CHANNEL_CHOICES = [
    (None, False, (1, 2)),
    ((1, 3), False, (1, 3)),
    ((3, 1), False, (3, 1)),
    ((1, 3), True, (3, 1)),
    ((2, 3), False, (2, 3)),
]


@pytest.mark.parametrize("channels, swap, picked", CHANNEL_CHOICES)
def test_channels_are_counted_from_one_going_in_and_coming_out(tmp_path, channels, swap, picked):
    rng = np.random.default_rng(3)
    three = np.cumsum(rng.integers(-300, 300, size=(4000, 3)), axis=0).astype(np.int16)
    write_wav(tmp_path / "three.wav", three)
    write_wav(tmp_path / "two.wav", three[:, :2])
    source = "two.wav" if channels is None else "three.wav"
    result = stereo_ratio.measure_file(tmp_path / source, channels=channels, swap=swap)
    expected = stereo_ratio.measure(three[:, picked[0] - 1], three[:, picked[1] - 1])
    measured, expected = figures(result), figures(expected)
    # The content key: the two channels measured, in the file's order, whichever is follow.
    in_order = three[:, sorted(picked)[0] - 1::sorted(picked)[1] - sorted(picked)[0]][:, :2]
    assert measured.pop("audio_md5") == hashlib.md5(
        np.ascontiguousarray(in_order).astype("<i2").tobytes()).hexdigest()
    del expected["audio_md5"]
    assert measured == expected
    assert (result.input.follow_channel, result.input.lead_channel) == picked


def test_raw_reads_an_audio_file_in_the_raw_layout_after_any_header(tmp_path):
    write_wav(tmp_path / "take.wav", noise_frames(20000))
    as_raw = stereo_ratio.measure_file(tmp_path / "take.wav", raw=True)
    assert as_raw.input.format == "raw"
    assert figures(as_raw) == figures(stereo_ratio.measure(read_raw_frames(tmp_path / "take.wav")))
    as_raw_bytes = stereo_ratio.measure_bytes((tmp_path / "take.wav").read_bytes(), raw=True)
    assert figures(as_raw_bytes) == figures(as_raw)
    frames = noise_frames(3000)
    headless = frames.astype("<i2").tobytes()
    (tmp_path / "headless.raw").write_bytes(headless)
    for result in (stereo_ratio.measure_file(tmp_path / "headless.raw", raw=True, header_bytes=0),
                   stereo_ratio.measure_bytes(headless, header_bytes=0)):
        assert figures(result) == figures(stereo_ratio.measure(frames))


def float_samples():
    """Float samples whose conversion is known at every index: sixteenths of a 16-bit step
    (halves included, rounded up), and the ends of the range and beyond (clipped)."""
    frames = noise_frames(3000, amplitude=20000).astype(np.float64)
    frames += np.resize(np.arange(-8, 8) / 16.0, frames.shape)
    frames /= 32768.0
    frames[:6, 1] = [1.0, -1.0, 1.5, -7.0, 1e30, -1e30]
    return frames


# The array measured with convert=True, and the file of the same samples it must equal.
CONVERTED_ARRAYS = {
    "float64": (float_samples, lambda path, f: write_float_wav(path, f)),
    "float32": (lambda: float_samples().astype(np.float32),
                lambda path, f: write_float_wav(path, f)),
    "float32_columns": (lambda: np.asfortranarray(float_samples().astype(np.float32)),
                        lambda path, f: write_float_wav(path, f)),
    "int32": (lambda: noise_frames(3000).astype(np.int32) * 65536 + np.resize(
        np.array([0, 0x7FFF, 0x8000, -0x8000, -0x8001], dtype=np.int32), (3000, 2)),
        lambda path, f: write_wav(path, f, sample_width=4)),
}


@pytest.mark.parametrize("kind", CONVERTED_ARRAYS)
def test_converted_arrays_give_the_figures_of_a_file_of_the_same_samples(tmp_path, kind):
    make_samples, write_file = CONVERTED_ARRAYS[kind]
    samples = make_samples()
    write_file(tmp_path / "take.wav", samples)
    from_file = stereo_ratio.measure_file(tmp_path / "take.wav", convert=True, checksums=True)
    from_array = stereo_ratio.measure(samples, convert=True, checksums=True)
    assert figures(from_array) == figures(from_file)
    assert from_array.input.converted and from_array.input.encoding == from_file.input.encoding


def _with(array, index, value):
    array = array.copy()
    array[index] = value
    return array


LONG_FOLLOW, LONG_LEAD = (np.resize(float_samples()[:, column], 70001) for column in (0, 1))
# Float samples that are no samples at all: refused, the first one named (past the first block
# too), never taken as 0 or clipped to full scale.
NON_FINITE = [
    ((_with(float_samples(), (5, 1), np.nan),), "samples holds nan at frame 5, column 1"),
    ((_with(float_samples(), (1000, 0), -np.inf).astype(np.float32),),
     "samples holds -inf at frame 1000, column 0"),
    ((LONG_FOLLOW, _with(LONG_LEAD, 70000, np.inf)), "lead holds inf at index 70000"),
    ((_with(LONG_FOLLOW, 3, np.nan), _with(LONG_LEAD, 0, np.inf)),
     "follow holds nan at index 3"),
]


@pytest.mark.parametrize("arrays, message", NON_FINITE)
def test_convert_refuses_nan_and_infinities_naming_the_first(arrays, message):
    with pytest.raises(ValueError) as raised:
        stereo_ratio.measure(*arrays, convert=True)
    assert str(raised.value).startswith(message + ": NaN and infinities are no samples")


# A float file holding the same samples: refused in the same words, by file and by bytes, its
# channel counted from 1.
NON_FINITE_FILES = [
    (_with(float_samples(), (5, 1), np.nan), "holds nan at frame 5, channel 2"),
    (_with(float_samples(), (1000, 0), -np.inf).astype(np.float32),
     "holds -inf at frame 1000, channel 1"),
]


@pytest.mark.parametrize("samples, said", NON_FINITE_FILES)
def test_a_float_file_holding_nan_or_infinities_is_refused_as_the_array_is(tmp_path, samples,
                                                                           said):
    path = tmp_path / "take.wav"
    write_float_wav(path, samples)
    said += (": NaN and infinities are no samples, so convert=True does not take them (finite "
             "values beyond full scale, +-1.0, are clipped)")
    with pytest.raises(ValueError) as by_name:
        stereo_ratio.measure_file(path, convert=True)
    assert str(by_name.value) == f"{path}: {said}"
    with pytest.raises(ValueError) as by_bytes:
        stereo_ratio.measure_bytes(path.read_bytes(), convert=True)
    assert str(by_bytes.value) == said


def test_content_that_begins_like_mpeg_audio_leaves_stderr_alone(tmp_path, capfd):
    """libsndfile's MPEG decoder writes to stderr about what it cannot decode: a raw recording
    whose header begins like an MPEG frame never reaches it."""
    frames = noise_frames(3000)
    write_raw(tmp_path / "take.raw", frames)
    data = bytearray((tmp_path / "take.raw").read_bytes())
    data[:4] = b"\xff\xfb\x90\x64"
    (tmp_path / "mpeg.raw").write_bytes(data)
    want = figures(stereo_ratio.measure(frames))
    assert figures(stereo_ratio.measure_file(tmp_path / "mpeg.raw")) == want
    assert figures(stereo_ratio.measure_bytes(bytes(data))) == want
    with pytest.raises(ValueError, match="too short: 104 bytes"):
        stereo_ratio.measure_bytes(bytes(data[:104]))
    assert capfd.readouterr().err == ""


def test_convert_takes_8_bit_audio_as_16_bit_values(tmp_path):
    rng = np.random.default_rng(5)
    unsigned = np.clip(128 + np.cumsum(rng.integers(-3, 4, size=(3000, 2)), axis=0), 0, 255)
    write_wav(tmp_path / "eight.wav", unsigned, sample_width=1)
    converted = stereo_ratio.measure_file(tmp_path / "eight.wav", convert=True)
    assert converted.input.converted and converted.input.bits == 8
    expected = stereo_ratio.measure(((unsigned - 128) * 256).astype(np.int16))
    assert figures(converted) == figures(expected)


# Arrays of another dtype than int16 without convert=True: the hint names only a remedy that
# keeps the signal (astype(int16) only where every value is a whole 16-bit number).
FLOATS = float_samples()[6:]
DTYPE_REFUSALS = [
    ("float64 at full scale 1.0", FLOATS, ["convert=True"], ["astype"]),
    ("float32 at full scale 1.0", FLOATS.astype(np.float32), ["convert=True"], ["astype"]),
    ("float64 on the 16-bit scale", np.round(FLOATS * 30000), ["convert=True", "astype"], []),
    ("int32 at full scale 2^31", (FLOATS * 2**31).astype(np.int32), ["convert=True"], ["astype"]),
    ("int32 on the 16-bit scale", (FLOATS * 30000).astype(np.int32), ["astype"], []),
    ("int64 on the 16-bit scale", (FLOATS * 30000).astype(np.int64), ["astype"], []),
    ("uint8", (FLOATS * 100 + 128).astype(np.uint8), ["astype"], []),
    ("int64 beyond 16 bits", (FLOATS * 2**20).astype(np.int64), ["int16"], ["astype"]),
    ("float16", FLOATS.astype(np.float16), ["float32"], ["astype(numpy.int16)"]),
    ("longdouble", FLOATS.astype(np.longdouble), ["float64"], ["float16", "astype(numpy.int16)"]),
]


@pytest.mark.parametrize("what, samples, said, unsaid", DTYPE_REFUSALS,
                         ids=[case[0] for case in DTYPE_REFUSALS])
def test_other_dtypes_are_refused_with_a_remedy_that_keeps_the_signal(what, samples, said,
                                                                     unsaid):
    with pytest.raises(TypeError) as raised:
        stereo_ratio.measure(samples)
    message = str(raised.value)
    assert message.startswith("samples ") and str(samples.dtype) in message
    for text in said:
        assert text in message
    for text in unsaid:
        assert text not in message


def write_damaged_wav(path):
    write_wav(path, noise_frames(3000))
    data = path.read_bytes()
    path.write_bytes(data[:40])  # the header says 12000 bytes of frames; none follow


# What each input is made from, the exception measure_file must raise, and its errno. A
# problem the system reported is the OSError subclass open() raises, with errno, strerror and
# filename; the others carry the tool's message in Python's words.
FILE_ERRORS = {
    "missing": (lambda path: None, FileNotFoundError, 2),
    "directory": (lambda path: path.mkdir(), IsADirectoryError, 21),
    "fifo": (lambda path: os.mkfifo(path), stereo_ratio.ReadError, None),
    "damaged_wav": (write_damaged_wav, stereo_ratio.ReadError, None),
    "one_frame": (lambda path: write_raw(path, [[1, 2]]), ValueError, None),
    "residual_out_of_range": (
        lambda path: path.write_bytes(
            (SOURCE_DIR / "tests/fixtures/residual_out_of_range_n33.raw").read_bytes()),
        ValueError, None),
    "mono_wav": (lambda path: write_wav(path, noise_frames(3000)[:, :1]), ValueError, None),
}


def assert_pickles_whole(error):
    """A copy through pickle, as multiprocessing and Dask hand errors back, keeps the class, the
    message and every attribute a caller reads."""
    import pickle
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error) and str(copy) == str(error)
    for name in ("errno", "strerror", "filename", "remedy"):
        assert getattr(copy, name, None) == getattr(error, name, None), name
    assert stereo_ratio.error_row("x", copy) == stereo_ratio.error_row("x", error)


@pytest.mark.parametrize("case", FILE_ERRORS)
def test_file_errors_raise_the_exceptions_python_users_expect(tmp_path, case):
    make_input, exception, error_number = FILE_ERRORS[case]
    path = tmp_path / case
    make_input(path)
    tool = run_tool(path)
    assert tool.stdout == "" and tool.stderr.startswith(f"stereo-ratio: {path}: ")
    tool_problem = tool.stderr[len(f"stereo-ratio: {path}: "):-1]
    with pytest.raises(exception) as raised:
        stereo_ratio.measure_file(path)
    error = raised.value
    assert type(error) is exception
    assert stereo_ratio.error_row(str(path), error)["error"] == tool_problem
    if error_number is not None:
        assert (error.errno, error.strerror, error.filename) == (
            error_number, os.strerror(error_number), str(path))
    else:  # in Python's words: see test_messages_speak_pythons_terms
        assert str(error) == f"{path}: {tool_problem}".replace("--raw", "raw=True")
    if isinstance(error, OSError):
        assert error.filename == str(path)
    assert_pickles_whole(error)


def test_a_file_without_permission_raises_permission_error():
    import tempfile
    folder = tempfile.TemporaryDirectory()
    os.chmod(folder.name, 0o755)  # open to all: only the file is closed
    path = os.path.join(folder.name, "secret.raw")
    write_raw(path, noise_frames(100))
    os.chmod(path, 0)
    # As root, permissions do not apply: the child gives itself up to nobody first.
    child = textwrap.dedent("""
        import os, pickle, sys
        import stereo_ratio
        if os.getuid() == 0:
            os.setgid(65534)
            os.setuid(65534)
        try:
            stereo_ratio.measure_file(sys.argv[1])
        except PermissionError as error:
            copy = pickle.loads(pickle.dumps(error))  # as a process hands it back
            print(error.errno, error.filename, type(copy).__name__, copy.errno, copy.filename)
    """)
    with folder:
        done = subprocess.run([sys.executable, "-c", child, path], capture_output=True,
                              text=True, check=False)
    assert done.stdout == f"13 {path} PermissionError 13 {path}\n", done.stderr


# Messages name options as Python takes them, and count channels from 1; error_row keeps the
# tool's words for the tool's table.
def _four_channels(path):
    write_wav(path, noise_frames(300).repeat(2, axis=1))


PYTHON_TERMS = [
    ("eight_bit", lambda path: write_wav(path, noise_frames(300) // 256 + 128, sample_width=1),
     {}, ValueError, "convert",
     "8-bit unsigned PCM audio is not 16-bit: convert it to 16 bits with convert=True (rounded "
     "to the nearest value, no dither), or measure a 16-bit version of it",
     "--convert (rounded"),
    ("four_channels", _four_channels, {}, ValueError, "channels",
     "4 channels: name the two to measure with channels=(FOLLOW, LEAD) (counted from 1)",
     "with --channels FOLLOW,LEAD (counted from 1)"),
    ("fifth_channel", _four_channels, {"channels": (5, 1)}, ValueError, None,
     "channels 5,1 asked for, but the file has 4", "channels 5,1 asked for, but the file has 4"),
    ("raw_channels", lambda path: write_raw(path, noise_frames(300)), {"channels": (3, 1)},
     ValueError, None, "channels 3,1 asked for, but the recording has 2: give 1,2 or 2,1",
     "give 1,2 or 2,1"),
    ("not_audio", lambda path: path.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(70000)), {},
     ValueError, "raw", "not a recording this tool reads (raw=True measures it as a raw "
     "recording anyway)", "(--raw measures it as a raw recording anyway)"),
    ("undecodable", lambda path: path.write_bytes(b"RIFF\0\0\0\0WAVEjunk" + bytes(70000)), {},
     stereo_ratio.ReadError, "raw", "(a raw recording whose header merely begins so is read "
     "with raw=True)", "is read with --raw)"),
]


@pytest.mark.parametrize("case, make_input, options, exception, remedy, python_text, tool_text",
                         PYTHON_TERMS, ids=[case[0] for case in PYTHON_TERMS])
def test_messages_speak_pythons_terms(tmp_path, case, make_input, options, exception, remedy,
                                      python_text, tool_text):
    path = tmp_path / f"{case}.wav"
    make_input(path)
    with pytest.raises(exception) as raised:
        stereo_ratio.measure_file(path, **options)
    error = raised.value
    assert str(error).startswith(f"{path}: ") and python_text in str(error)
    assert "--" not in str(error)[len(str(path)):]
    assert error.remedy == remedy
    row = stereo_ratio.error_row(str(path), error)
    assert tool_text in row["error"]
    assert_pickles_whole(error)
    tool_options = ["--channels", "{},{}".format(*options["channels"])] if options else []
    assert without_provenance(run_tool("-f", "jsonl", *tool_options, path).stdout) == json.dumps(
        row, separators=(",", ":")) + "\n"


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer reserves more address space than the limit allows")
def test_running_out_of_memory_raises_memory_error():
    # The address space is capped a little above what the interpreter already uses, far below
    # the working buffers of a measurement.
    child = textwrap.dedent("""
        import pickle, resource, sys
        import stereo_ratio
        status = open("/proc/self/status").read()
        used = int(status.split("VmSize:")[1].split()[0]) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (used + (2 << 20), resource.RLIM_INFINITY))
        try:
            stereo_ratio.measure_file(sys.argv[1])
        except MemoryError as error:
            copy = pickle.loads(pickle.dumps(error))  # as a process hands it back
            print(type(copy).__name__, copy, copy.remedy)
    """)
    done = subprocess.run([sys.executable, "-c", child, "examples/demo.raw"], cwd=SOURCE_DIR,
                          capture_output=True, text=True, check=False)
    assert (done.stdout, done.returncode) == (
        "MemoryError examples/demo.raw: out of memory None\n", 0), done.stderr


def test_memory_too_short_is_refused_without_a_name():
    with pytest.raises(ValueError) as raised:
        stereo_ratio.measure(np.zeros((1, 2), dtype=np.int16))
    assert str(raised.value) == "too short: 1 frame; a recording needs at least 2"


# Calls the package itself refuses, before the library sees them.
def _zeros(*shape, dtype=np.int16):
    return np.zeros(shape, dtype=dtype)


# Every exception has a remedy: the option that would get past the problem, or None. Only
# convert=True measures what a dtype refusal refuses, and only for the dtypes it converts.
ARGUMENT_ERRORS = [
    (lambda: stereo_ratio.measure(_zeros(10, 2, dtype=np.float32)), TypeError, "convert=True",
     "convert"),
    (lambda: stereo_ratio.measure(_zeros(10, 2, dtype=np.int32)), TypeError, "dtype int32",
     "convert"),
    (lambda: stereo_ratio.measure([[1, 2], [3, 4]]), TypeError, "numpy array of dtype int16",
     None),
    (lambda: stereo_ratio.measure(_zeros(10, 2, dtype=np.uint16)), TypeError, "dtype int16", None),
    (lambda: stereo_ratio.measure(np.int16(5)), TypeError,
     "numpy array of dtype int16, not a single numpy.int16 value", None),
    (lambda: stereo_ratio.measure(_zeros(10, 2, dtype=complex), convert=True), TypeError,
     "complex", None),
    (lambda: stereo_ratio.measure(_zeros(10, 3)), ValueError, r"shape \(n, 2\)", None),
    (lambda: stereo_ratio.measure(_zeros(20)), ValueError, r"shape \(n, 2\)", None),
    (lambda: stereo_ratio.measure(), TypeError, "0 arrays", None),
    (lambda: stereo_ratio.measure(_zeros(10), _zeros(9)), ValueError, "same length", None),
    (lambda: stereo_ratio.measure(_zeros(10, 2), _zeros(10)), ValueError, "one-dimensional",
     None),
    (lambda: stereo_ratio.measure(_zeros(10), _zeros(10, dtype=float)), TypeError, "lead",
     "convert"),
    (lambda: stereo_ratio.measure(_zeros(10), _zeros(10, dtype=np.float32), convert=True),
     TypeError, "same dtype", None),
    (lambda: stereo_ratio.measure(_zeros(10, 2), threads=-1), ValueError, "threads", None),
    (lambda: stereo_ratio.measure(_zeros(10, 2), progress=3), TypeError, "callable", None),
    (lambda: stereo_ratio.measure_file("x.raw", channels=(0, 1)), ValueError, "counted from 1",
     None),
    (lambda: stereo_ratio.measure_file("x.raw", channels=(1, 2**40)), ValueError, "from 1", None),
    (lambda: stereo_ratio.measure_file("x.raw", channels="12"), TypeError, "pair", None),
    (lambda: stereo_ratio.measure_file("x.raw", channels=(1,)), TypeError, "pair", None),
    (lambda: stereo_ratio.measure_file("x.raw", channels=(1.0, 2)), TypeError, "pair", None),
    (lambda: stereo_ratio.measure_file("demo.raw\0.wav"), ValueError, "null byte", None),
    (lambda: stereo_ratio.measure_file("x.raw", header_bytes=-1), ValueError, "header_bytes",
     None),
    (lambda: stereo_ratio.measure_file(42), TypeError, "int", None),
    (lambda: stereo_ratio.measure_bytes("examples/demo.raw"), TypeError, "measure_file",
     None),
    (lambda: stereo_ratio.measure_bytes(io.StringIO("text")), TypeError, "binary", None),
    (lambda: stereo_ratio.measure(_zeros(10, 2), timeline=True, segment_frames=-1), ValueError,
     "segment_frames", None),
    (lambda: stereo_ratio.measure_file("x.raw", timeline=True, default_sample_rate=4.5),
     TypeError, "default_sample_rate", None),
    (lambda: stereo_ratio.measure(_zeros(10, 2), skip=1.5), TypeError, "frame count", None),
    (lambda: stereo_ratio.measure(_zeros(10, 2), skip="1.5"), ValueError, "no place", None),
    (lambda: stereo_ratio.measure(_zeros(10, 2), skip="+5"), ValueError, "no place", None),
    (lambda: stereo_ratio.measure(_zeros(10, 2), until=2**70), ValueError, "no place", None),
    (lambda: stereo_ratio.measure(_zeros(10, 2), skip=20), ValueError, "past the recording's end",
     None),
    (lambda: stereo_ratio.measure(_zeros(10, 2), skip=4, until=5), ValueError, "holds 1 frame",
     None),
    (lambda: stereo_ratio.measure_bytes(12), TypeError, "not int", None),
    # Flags are True or False: 'no' would mean yes.
    (lambda: stereo_ratio.measure(_zeros(10, 2), explain="yes"), TypeError,
     "explain must be True or False, not str", None),
    (lambda: stereo_ratio.measure_file("x.raw", timeline="no"), TypeError, "timeline", None),
    (lambda: stereo_ratio.measure(_zeros(10, 2), swap=1), TypeError, "swap", None),
    (lambda: stereo_ratio.measure(_zeros(10, 2, dtype=np.float32), convert="no"), TypeError,
     "convert must be", None),
    (lambda: stereo_ratio.measure_bytes(b"", checksums=None), TypeError, "checksums", None),
    (lambda: stereo_ratio.measure_file("x.raw", raw="yes"), TypeError, "raw must be", None),
    (lambda: stereo_ratio.measure_bytes(io.BytesIO(), read_timeout="1"), TypeError,
     "read_timeout", None),
    (lambda: stereo_ratio.measure_bytes(io.BytesIO(), read_timeout=-1), ValueError,
     "read_timeout", None),
    (lambda: stereo_ratio.measure_bytes(io.BytesIO(), read_timeout=math.nan), ValueError,
     "read_timeout", None),
]


@pytest.mark.parametrize("call, exception, message, remedy", ARGUMENT_ERRORS)
def test_arguments_the_package_refuses(call, exception, message, remedy):
    with pytest.raises(exception, match=message) as raised:
        call()
    assert raised.value.remedy == remedy


def test_the_gil_is_released_while_measuring():
    # The measuring thread reads standard input, a pipe, until it is closed. The main thread
    # writes more than the pipe holds, so its write returns only once the measurement has begun
    # reading, and it can close the pipe only by running Python again: if the measurement kept
    # the GIL, neither thread could go on. A watchdog ends such a deadlock with a traceback.
    child = textwrap.dedent("""
        import faulthandler, os, threading
        import stereo_ratio
        faulthandler.dump_traceback_later(120, exit=True)
        read_end, write_end = os.pipe()
        os.dup2(read_end, 0)
        results = []
        thread = threading.Thread(target=lambda: results.append(stereo_ratio.measure_file("-")))
        thread.start()
        frames = 400000  # 1.6 MB, far more than a pipe holds
        os.write(write_end, bytes(64000) + bytes(range(256)) * (frames * 4 // 256))
        os.close(write_end)
        thread.join()
        print(results[0].frames)
    """)
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True,
                          timeout=300, check=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "400000\n"


def test_progress_rises_to_one_in_the_calling_thread_and_its_exception_stops_the_measurement():
    import threading
    frames = noise_frames(1 << 20)
    shares, threads = [], set()

    def record(share):
        shares.append(share)
        threads.add(threading.get_ident())

    stereo_ratio.measure(frames, progress=record, threads=1)
    assert shares == sorted(shares) and shares[-1] == 1.0 and len(shares) >= 2
    assert threads == {threading.get_ident()}
    # A short recording, measured without a thread of its own, still ends at one.
    calls = []
    stereo_ratio.measure(noise_frames(3000), progress=calls.append)
    assert calls == [1.0]

    class Enough(Exception):
        pass

    def give_up(share):
        raise Enough(share)

    with pytest.raises(Enough):
        stereo_ratio.measure(noise_frames(1 << 22), progress=give_up, threads=1)


# Ctrl-C during an hour's measurement: the child measures 158760000 frames (an hour at 44.1 kHz,
# a stride-0 view of one frame, so that it costs no memory, and several seconds), and must end
# with KeyboardInterrupt well before the measurement could have. No progress callback: no
# Python code runs during the measurement that could notice the signal by itself.
INTERRUPTED = textwrap.dedent("""
    import numpy as np
    import stereo_ratio
    hour = np.lib.stride_tricks.as_strided(np.array([3, -5], dtype=np.int16), (158760000, 2),
                                           (0, 2))
    shares = []
    print("measuring", flush=True)
    try:
        stereo_ratio.measure(hour, threads=1, progress=shares.append)
    except KeyboardInterrupt:
        print("interrupted", shares[-1] if shares else 0.0, flush=True)
""")


def test_ctrl_c_stops_a_long_measurement_where_it_stands():
    # An hour of frames takes the measurement many seconds; Ctrl-C half a second in must stop
    # it at its next block, far from its end, not after it. The share done is what tells: a
    # loaded machine stretches any time a test could set.
    import signal
    import time
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "measuring\n"
        time.sleep(0.5)  # well into the measurement
        child.send_signal(signal.SIGINT)
        rest, errors = child.communicate(timeout=60)
    finally:
        child.kill()
    assert rest.startswith("interrupted "), errors
    assert child.returncode == 0
    assert float(rest.split()[1]) < 0.5


# Ctrl-C while measure_bytes copies 768 MiB: the copy must stop too, not run to its end first.
# The bytes are zeros the system has not yet given pages (bytes(n)), so the process's peak memory
# grows only by what was copied. A thread raises SIGINT once a sixteenth is copied; the child
# prints the share that was copied by the time KeyboardInterrupt came. The measure is memory,
# not time, so a loaded machine cannot make it pass or fail.
INTERRUPTED_COPY = textwrap.dedent("""
    import os, resource, signal, sys, threading, time
    import stereo_ratio
    size = 768 << 20
    data = bytes(size)

    def resident():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    def peak():
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024

    start, peak_before = resident(), peak()

    def interrupt_while_copying():
        while resident() < start + size // 16:
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt_while_copying, daemon=True).start()
    try:
        stereo_ratio.measure_bytes(data)
    except KeyboardInterrupt:
        print(f"{(peak() - peak_before) / size:.3f}")
""")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs Linux's /proc")
def test_ctrl_c_stops_measure_bytes_while_it_copies():
    done = subprocess.run([sys.executable, "-c", INTERRUPTED_COPY], capture_output=True,
                          text=True, timeout=300, check=False)
    assert done.returncode == 0, done.stderr
    assert float(done.stdout) < 0.5, "copied to the end before stopping"


@pytest.mark.parametrize("descriptor", [False, True], ids=["no_descriptor", "idle_pipe"])
def test_ctrl_c_stops_the_wait_for_a_file_object_that_gives_nothing(descriptor):
    # Waited on for as long as it takes (read_timeout=None), read() giving None each time: with
    # a descriptor to wait on (a non-blocking pipe nobody writes to) or none.
    import signal
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
        import os
        import stereo_ratio

        class Nothing:
            def read(self, size):
                return None

        read_end, write_end = os.pipe()
        os.set_blocking(read_end, False)
        stream = open(read_end, "rb", buffering=0) if {descriptor} else Nothing()
        try:
            print("waiting", flush=True)
            stereo_ratio.measure_bytes(stream, read_timeout=None)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
    """)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "waiting\n"
        child.send_signal(signal.SIGINT)
        rest, errors = child.communicate(timeout=20)
    finally:
        child.kill()
    assert (rest, child.returncode) == ("interrupted\n", 0), errors


def test_an_array_written_while_it_is_measured_raises():
    # The GIL is released while measuring, so another thread may write the array meanwhile:
    # that gives no figure for samples that never existed at one time, but an exception.
    frames = noise_frames(2_000_000, 3000, 7)
    measuring = threading.Event()
    done = threading.Event()

    def write_on():
        measuring.wait()
        step = 0
        while not done.is_set():
            frames[step % len(frames), 1] += 1
            step += 7919

    writer = threading.Thread(target=write_on)
    writer.start()
    try:
        measuring.set()
        with pytest.raises(stereo_ratio.ReadError,
                           match="the samples changed while they were being measured"):
            stereo_ratio.measure(frames)
    finally:
        done.set()
        writer.join()


def test_to_dict_holds_every_field_in_types_json_writes_as_valid_json():
    frames = read_raw_frames(VECTORS_DIR / "n1000_lead_silent.raw")  # NaN coefficients
    for checksums in (True, False):
        result = stereo_ratio.measure(frames, checksums=checksums)
        document = result.to_dict()
        assert document["lead"]["coefficients"] == [
            None if value != value else value for value in result.lead.coefficients]
        assert None in document["lead"]["coefficients"]
        crcs = [document[channel][field] for channel in ("lead", "follow")
                for field in ("residual_crc32", "stream_crc32")]
        assert all((crc is None) != checksums for crc in crcs)
        # The silent lead channel has no level: None, not -inf.
        assert (document["lead"]["peak_dbfs"], document["lead"]["rms_dbfs"]) == (None, None)
        assert result.lead.peak_dbfs == result.lead.rms_dbfs == -math.inf
        text = json.dumps(document, allow_nan=False)  # refuses NaN and infinities
        assert json.loads(text) == document
        assert set(document) == {"frames", "first_frame", "lead", "follow", "model",
                                 "checksums", "input", "audio_md5"}
        assert document["input"] == result.input.to_dict()
        assert [entry["bit_probability"] for entry in document["model"]] == [
            entry.bit_probability for entry in result.model]


def test_to_row_is_the_tools_json_lines_row(tmp_path):
    write_wav(tmp_path / "rate.wav", noise_frames(3000), rate=44100)  # duration 0.068027... s
    write_wav(tmp_path / "eight.wav", noise_frames(3000) // 256 + 128, sample_width=1)
    frames = np.random.default_rng(11).integers(-2, 3, size=(60, 2))
    frames[5, 1] = 30000  # a loud sample among the first frames: the lead channel is cut
    write_raw(tmp_path / "cut.raw", frames)
    paths = [tmp_path / "rate.wav", tmp_path / "eight.wav", tmp_path / "cut.raw",
             SOURCE_DIR / "examples" / "demo.raw"]
    lines = without_provenance(run_tool("-f", "jsonl", "--convert", *paths).stdout).splitlines()
    rows = [stereo_ratio.measure_file(path, convert=True).to_row() for path in paths]
    assert [json.loads(line) for line in lines] == rows  # floats to the bit, None as null
    assert [list(row) for row in rows] == [list(stereo_ratio.COLUMNS)] * len(rows)
    assert rows[2]["status"] == "cut" and rows[2]["lead_bits_per_value"] is not None


def test_an_index_with_nothing_to_point_at_is_none_as_the_tools_document_has_null(tmp_path):
    frames = np.random.default_rng(11).integers(-2, 3, size=(60, 2))
    frames[5, 1] = 30000  # a loud sample among the first frames: the lead channel is cut
    write_raw(tmp_path / "cut.raw", frames)
    result = stereo_ratio.measure_file(tmp_path / "cut.raw", explain=True)
    assert [(channel.cut_index, channel.mismatch_index)
            for channel in (result.lead, result.follow)] == [(5, None), (None, None)]
    document = json.loads(run_tool("--analyze", "--explain", tmp_path / "cut.raw").stdout)
    for name in ("lead", "follow"):
        assert getattr(result, name).mismatch_index == document[name]["mismatch_index"]
        assert [rung.out_of_range_index for rung in getattr(result.explanation, name).rungs] == [
            rung["out_of_range_index"] for rung in document["explain"][name]["rungs"]]
    assert result.to_dict()["follow"]["cut_index"] is None
    assert result.to_row()["error"].startswith("lead channel could not be coded past index 5")


# (lead, follow) as (cut_index, mismatch_index) -> the row's status: a mismatch outranks a cut,
# as in the tool's table.
STATUSES = [
    ((None, None), (None, None), "ok"),
    ((5, None), (None, None), "cut"),
    ((None, None), (None, 9), "mismatch"),
    ((None, 9), (5, None), "mismatch"),
]


@pytest.mark.parametrize("lead, follow, status", STATUSES)
def test_status_names_the_worst_that_happened(lead, follow, status):
    import dataclasses
    result = stereo_ratio.measure(noise_frames(100))

    def channel(record, cut_and_mismatch):
        return dataclasses.replace(record, cut_index=cut_and_mismatch[0],
                                   mismatch_index=cut_and_mismatch[1])
    changed = dataclasses.replace(result, lead=channel(result.lead, lead),
                                  follow=channel(result.follow, follow))
    assert changed.status == changed.to_row()["status"] == status


def test_results_pickle_to_equal_results_and_compare_by_their_bits():
    import pickle
    frames = read_raw_frames(VECTORS_DIR / "n1000_lead_silent.raw")  # NaN coefficients
    result = stereo_ratio.measure(frames, checksums=True)
    copy = pickle.loads(pickle.dumps(result))
    assert copy == result and hash(copy) == hash(result)
    assert copy is not result and copy.lead.coefficients is not result.lead.coefficients
    other = stereo_ratio.measure(frames, swap=True, checksums=True)
    assert other != result and other.lead != result.lead
    for record, name in [(result, "frames"), (result.lead, "ratio"), (result.model[3], "stops"),
                         (result.input, "name")]:
        with pytest.raises(AttributeError):
            setattr(record, name, 0)
    text = repr(result)
    assert text.startswith("Result(frames=1000, first_frame=0, lead=ChannelResult(ratio=")
    assert "coefficients" not in text and "format='memory'" in text


def _measure_file_in(pool_kind, paths):
    import concurrent.futures
    import multiprocessing
    if pool_kind == "multiprocessing":
        with multiprocessing.get_context("spawn").Pool(2) as pool:
            return pool.map(stereo_ratio.measure_file, paths)
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        return list(pool.map(stereo_ratio.measure_file, paths))


@pytest.mark.parametrize("pool_kind", ["multiprocessing", "process_pool_executor"])
def test_processes_hand_back_results_and_errors(tmp_path, pool_kind):
    paths = [str(SOURCE_DIR / "examples" / "demo.raw"), str(VECTORS_DIR / "n3000_pair.raw")]
    assert _measure_file_in(pool_kind, paths) == [stereo_ratio.measure_file(p) for p in paths]
    with pytest.raises(FileNotFoundError) as raised:
        _measure_file_in(pool_kind, [str(tmp_path / "missing.raw")])
    assert raised.value.filename == str(tmp_path / "missing.raw")
    assert stereo_ratio.error_row("x", raised.value)["error"] == (
        "cannot open: No such file or directory")


def test_a_two_worker_dask_cluster_hands_back_results_equal_to_local_ones(tmp_path):
    distributed = pytest.importorskip("dask.distributed")
    import logging
    write_wav(tmp_path / "take.wav", noise_frames(3000))
    paths = [str(SOURCE_DIR / "examples" / "demo.raw"), str(tmp_path / "take.wav"),
             str(tmp_path / "missing.wav")]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  silence_logs=logging.ERROR) as cluster, \
            distributed.Client(cluster) as client:
        futures = client.map(stereo_ratio.measure_file, paths)
        assert client.gather(futures[:2]) == [stereo_ratio.measure_file(p) for p in paths[:2]]
        assert isinstance(futures[2].exception(), FileNotFoundError)


def test_timeline_arrays_view_the_librarys_memory_and_give_the_tools_figures():
    import pickle
    path = VECTORS_DIR / "n20000_sine_correlated.raw"
    result = stereo_ratio.measure_file(path, timeline=True, segment_frames=7000)
    timeline = result.timeline
    assert (timeline.segment_frames, timeline.sample_rate) == (7000, 44100)
    assert timeline.first_frame.tolist() == [0, 7000, 14000]
    # The same figures as the tool's document, to the bit (JSON's null where not finite).
    document = json.loads(run_tool("--analyze", "--segment=7000", path).stdout)
    assert result.to_dict()["timeline"] == document["timeline"]
    for name in ("lead", "follow"):
        channel, whole = getattr(timeline, name), getattr(result, name)
        # The segments account for every byte and every value coded.
        assert channel.stream_bytes.dtype == np.int64
        assert channel.stream_bytes.sum() + 7 == whole.stream_bytes
        assert channel.coded_values.sum() == whole.coded_values
        # Read-only views of the library's own vectors, not copies.
        for field in document["timeline"][name]:
            array = getattr(channel, field)
            assert not array.flags.writeable and not array.flags.owndata, field
            assert type(array.base).__name__ == "PyCapsule", field
    # Results with a timeline pickle and compare like any other; the arrays stay read-only.
    copy = pickle.loads(pickle.dumps(result))
    assert copy == result and hash(copy) == hash(result)
    assert not copy.timeline.first_frame.flags.writeable
    for field in document["timeline"]["lead"]:
        assert not getattr(copy.timeline.lead, field).flags.writeable, field
    assert copy != stereo_ratio.measure_file(path, timeline=True, segment_frames=7001)
    # An array keeps the memory it views alive.
    levels = result.timeline.follow.rms_dbfs
    want = levels.copy()
    del result, timeline, copy
    assert np.array_equal(levels, want)
    # No timeline unless asked, and none in to_dict().
    plain = stereo_ratio.measure(read_raw_frames(path))
    assert plain.timeline is None and "timeline" not in plain.to_dict()


def test_timeline_segments_default_to_one_second_of_the_input(tmp_path):
    write_wav(tmp_path / "take.wav", noise_frames(20000), rate=8000)
    frames = noise_frames(50000)
    cases = [
        (stereo_ratio.measure_file(tmp_path / "take.wav", timeline=True), 8000, 3),
        (stereo_ratio.measure_bytes((tmp_path / "take.wav").read_bytes(), timeline=True), 8000,
         3),
        (stereo_ratio.measure(frames, timeline=True), 44100, 2),
        (stereo_ratio.measure(frames[:, 0], frames[:, 1], timeline=True,
                              default_sample_rate=16000), 16000, 4),
    ]
    for result, segment_frames, segments in cases:
        timeline = result.timeline
        assert (timeline.segment_frames, timeline.sample_rate) == (segment_frames, segment_frames)
        assert len(timeline.first_frame) == len(timeline.lead.rms_dbfs) == segments


def test_to_dict_channels_hold_the_tools_analysis_figures(tmp_path):
    # A clean channel's mismatch_index is None as the document's is null; the levels are the
    # document's doubles, None where it has null (a silent channel).
    for path in (SOURCE_DIR / "examples" / "demo.raw", VECTORS_DIR / "n1000_lead_silent.raw",
                 VECTORS_DIR / "n8000_square_clipped.raw"):
        document = json.loads(run_tool("--analyze", path).stdout)
        result = stereo_ratio.measure_file(path, checksums=True).to_dict()
        for name in ("lead", "follow"):
            want = {key: value for key, value in document[name].items()
                    if key not in ("coefficients", "residual_crc32", "stream_crc32",
                                   "bits_per_value")}
            assert {key: result[name][key] for key in want} == want, (path, name)
        assert result["lead"]["mismatch_index"] is None
        assert (result["first_frame"], result["input"]["frames"]) == (
            document["first_frame"], document["input"]["frames"])


def test_whole_file_levels_are_the_timelines_aggregates():
    path = VECTORS_DIR / "n8000_square_clipped.raw"  # clipped in every sample
    segmented = stereo_ratio.measure_file(path, timeline=True, segment_frames=3000)
    one_segment = stereo_ratio.measure_file(path, timeline=True, segment_frames=8000)
    for name in ("lead", "follow"):
        whole, segments = getattr(segmented, name), getattr(segmented.timeline, name)
        assert whole.clipped == segments.clipped.sum() == 8000
        assert whole.peak_dbfs == segments.peak_dbfs.max() == 0.0
        assert whole.rms_dbfs == getattr(one_segment.timeline, name).rms_dbfs[0]


def _sox_trim(source, target, *trim):
    done = subprocess.run(["sox", str(source), str(target), "trim", *trim], capture_output=True,
                          text=True, check=False)
    assert done.returncode == 0, done.stderr


# An excerpt (skip, until) and how sox cuts the same frames out (trim POSITION [POSITION]; an
# "s" counts frames, a "-" counts from the end, sox rounds a time to the nearest frame).
EXCERPTS = [
    ({"skip": "1.5s", "until": "+1s"}, ["1.5", "1"]),
    ({"skip": 1000, "until": 3000}, ["1000s", "=3000s"]),
    ({"skip": "0:00.25", "until": "-0.5s"}, ["0.25", "-0.5"]),
    ({"skip": "0.123467s"}, ["0.123467"]),  # 987.7 frames at 8000 Hz: rounded up to 988
    ({"skip": -12000, "until": -4000}, ["-12000s", "-4000s"]),
]


@pytest.mark.skipif(shutil.which("sox") is None, reason="sox cuts the excerpts (Debian: sox)")
@pytest.mark.parametrize("excerpt, trim", EXCERPTS, ids=[str(case[0]) for case in EXCERPTS])
def test_an_excerpt_gives_the_figures_of_the_same_frames_cut_out_and_measured_whole(
        tmp_path, excerpt, trim):
    source, cut = tmp_path / "take.wav", tmp_path / "cut.wav"
    write_wav(source, noise_frames(24000), rate=8000)
    _sox_trim(source, cut, *trim)
    whole = stereo_ratio.measure_file(cut, checksums=True, timeline=True)
    got = stereo_ratio.measure_file(source, checksums=True, timeline=True, **excerpt)
    first = got.first_frame
    assert got.input.frames == 24000 and got.frames == whole.frames
    assert np.array_equal(read_wav_frames(cut), read_wav_frames(source)[first:first + got.frames])
    # Every figure the cut file gives, the excerpt gives; its timeline's frames count from the
    # start of the file it was taken from.
    assert (got.lead, got.follow, got.model) == (whole.lead, whole.follow, whole.model)
    assert got.timeline.lead == whole.timeline.lead
    assert np.array_equal(got.timeline.first_frame, whole.timeline.first_frame + first)
    # The tool's --skip and --until, in its tables and its document, say the same.
    options = [f"--{key}={value}" for key, value in excerpt.items()]
    row = json.loads(without_provenance(run_tool("-f", "jsonl", *options, source).stdout))
    assert row == dict(got.to_row(), file=str(source))
    assert (row["first_frame"], row["input_frames"]) == (first, 24000)
    document = json.loads(run_tool("--analyze", "--segment=0", *options, source).stdout)
    assert document["timeline"]["first_frame"] == got.timeline.first_frame.tolist()
    assert document["lead"]["stream_crc32"] == f"{whole.lead.stream_crc32:08x}"


def test_version_is_the_tools():
    assert run_tool("--version").stdout == f"stereo-ratio {stereo_ratio.__version__}\n"


def test_the_packages_public_names_are_its_api():
    # What dir() and a star import show: the calls, the records and the columns, no module the
    # package happens to use.
    public = sorted(name for name in dir(stereo_ratio) if not name.startswith("_"))
    assert public == sorted(stereo_ratio.__all__)
    star = {}
    exec("from stereo_ratio import *", star)
    assert sorted(name for name in star if name != "__builtins__") == public


def test_explain_gives_the_tools_ladder_as_records_and_read_only_arrays():
    import pickle
    path = VECTORS_DIR / "n20000_sine_correlated.raw"
    result = stereo_ratio.measure_file(path, explain=True, timeline=True, segment_frames=7000)
    explanation = result.explanation
    assert explanation.per_segment
    assert [rung.rung for rung in explanation.lead.rungs] == ["R0", "R1", "R2", "R3", "R4", "R5"]
    # The same figures as the tool's document and table row, to the bit.
    document = json.loads(run_tool("--analyze", "--explain", "--segment=7000", path).stdout)
    assert result.to_dict()["explain"] == document["explain"]
    row = json.loads(without_provenance(
        run_tool("-f", "jsonl", "--explain", "--segment=7000", path).stdout))
    assert result.to_row() == row
    assert list(row)[-len(stereo_ratio.EXPLAIN_COLUMNS):] == list(stereo_ratio.EXPLAIN_COLUMNS)
    # R4 and R5 pay 64 bits for each coefficient the refit solved; R4's residuals alone do not.
    lead = explanation.lead
    assert lead.rungs[4].coefficient_bits == lead.rungs[5].coefficient_bits == 64.0 * 25 * 3
    assert lead.r4_residuals.ideal_bits_per_value < lead.rungs[4].ideal_bits_per_value
    assert explanation.both.rungs[5].bits_per_value == \
        document["explain"]["both"]["rungs"][5]["ideal_bits_per_value"]
    # The figures per segment are read-only views of the library's memory.
    for array in (*lead.segment_bits_per_value, lead.r4_residuals_segment_bits_per_value,
                  lead.segment_unsolved, lead.segment_entropy_bits_per_value,
                  lead.r4_segment_entropy_bits_per_value, explanation.correlation,
                  explanation.side_rms_dbfs):
        assert array.shape == (3,) and not array.flags.writeable and not array.flags.owndata
    # They pickle and compare like the rest; another recording's ladder differs.
    copy = pickle.loads(pickle.dumps(result))
    assert copy == result and hash(copy) == hash(result)
    assert copy != stereo_ratio.measure_file(path, explain=True, timeline=True, segment_frames=7001)
    # Without the timeline, no per-segment rung and no figures per segment.
    whole = stereo_ratio.measure_file(path, explain=True).explanation
    assert not whole.per_segment and np.isnan(whole.follow.rungs[4].ideal_bits_per_value)
    assert np.isnan(whole.follow.rungs[5].ideal_bits_per_value)
    assert np.isnan(whole.both.rungs[5].bits_per_value)
    assert whole.correlation.shape == (0,)
    assert whole.follow.rungs[:4] == explanation.follow.rungs[:4]
    # None unless asked.
    assert stereo_ratio.measure_file(path).explanation is None


def test_reference_gives_the_tools_figures_as_a_record_and_refuses_what_it_is_not():
    if not stereo_ratio.reference_available:
        pytest.skip("this build has no reference coders")
    path = VECTORS_DIR / "n20000_sine_correlated.raw"
    for reference, setting in (("flac", "8"), ("flac:3", "3"), ("wavpack", "hh"),
                               ("wavpack:normal", "normal")):
        result = stereo_ratio.measure_file(path, timeline=True, segment_frames=7000,
                                           explain=True, reference=reference)
        assert result.reference.setting == setting
        # The tool's document, row and timeline, to the bit.
        options = ["--segment=7000", f"--reference={reference}"]
        document = json.loads(run_tool("--analyze", "--explain", *options, path).stdout)
        assert result.to_dict()["reference"] == document["reference"]
        # The table's first record is its provenance, which names the coder.
        provenance, line = run_tool("-f", "jsonl", "--explain", *options, path).stdout.splitlines()
        named = {"flac:8": "flac", "wavpack:hh": "wavpack"}.get(reference, reference)
        assert json.loads(provenance)["provenance"]["options"] == [
            "--explain", "--segment=7000", "--reference=" + named]
        row = json.loads(line)
        assert result.to_row() == row
        assert list(row)[-len(stereo_ratio.REFERENCE_COLUMNS):] == list(
            stereo_ratio.REFERENCE_COLUMNS)
        assert result.reference.segment_bits_per_value.shape == (3,)
        # The same frames, however they are given.
        frames = np.fromfile(path, dtype="<i2", offset=64000).reshape(-1, 2)
        assert stereo_ratio.measure(frames, reference=reference).reference.bytes == \
            result.reference.bytes
    assert stereo_ratio.measure_file(path).reference is None
    for wrong, error in (("flac:9", ValueError), ("ogg", ValueError), ("wavpack:", ValueError),
                         (8, TypeError)):
        with pytest.raises(error, match="reference"):
            stereo_ratio.measure_file(path, reference=wrong)


@functools.lru_cache(maxsize=None)
def _explained():
    return stereo_ratio.measure_file(
        VECTORS_DIR / "n20000_sine_correlated.raw", timeline=True, explain=True,
        segment_frames=7000, reference="flac" if stereo_ratio.reference_available else None)


def _rebuilt(value):
    """value made again through its records' constructors (as dataclasses.replace makes them),
    every array in it a writeable copy."""
    if dataclasses.is_dataclass(value):
        return type(value)(**{field.name: _rebuilt(getattr(value, field.name))
                              for field in dataclasses.fields(value)})
    if isinstance(value, tuple):
        return tuple(_rebuilt(item) for item in value)
    return value.copy() if isinstance(value, np.ndarray) else value


def _arrays(value, path=""):
    """{path: array} for every numpy array value holds, in its records and tuples."""
    if dataclasses.is_dataclass(value):
        return {key: array for field in dataclasses.fields(value) for key, array in
                _arrays(getattr(value, field.name), f"{path}.{field.name}".lstrip(".")).items()}
    if isinstance(value, tuple):
        return {key: array for index, item in enumerate(value)
                for key, array in _arrays(item, f"{path}[{index}]").items()}
    return {path: value} if isinstance(value, np.ndarray) else {}


# Every way a result is made, and every array one holds: each stays read-only, so a result
# cannot change once made, and its == and hash() with it.
MAKINGS = {
    "measured": lambda result: result,
    "pickled": lambda result: pickle.loads(pickle.dumps(result)),
    "pickled_protocol_2": lambda result: pickle.loads(pickle.dumps(result, protocol=2)),
    "copied": copy.copy,
    "deep_copied": copy.deepcopy,
    "constructed": _rebuilt,
}
HELD_ARRAYS = (["timeline.first_frame"] + [
    f"timeline.{channel}.{field.name}" for channel in ("lead", "follow")
    for field in dataclasses.fields(stereo_ratio.ChannelTimeline)] + [
    "explanation.correlation", "explanation.side_rms_dbfs"] + [
    f"explanation.{channel}.segment_bits_per_value[{rung}]" for channel in ("lead", "follow")
    for rung in range(6)] + [
    f"explanation.{channel}.{field}" for channel in ("lead", "follow")
    for field in ("r4_residuals_segment_bits_per_value", "segment_unsolved",
                  "segment_entropy_bits_per_value", "r4_segment_entropy_bits_per_value")] + (
    ["reference.segment_bits_per_value"] if stereo_ratio.reference_available else []))


def test_the_table_of_held_arrays_names_every_array_a_result_holds():
    assert sorted(_arrays(_explained())) == sorted(HELD_ARRAYS)


@pytest.mark.parametrize("making", MAKINGS)
@pytest.mark.parametrize("path", HELD_ARRAYS)
def test_every_array_a_result_holds_is_read_only_however_the_result_was_made(making, path):
    result = _explained()
    made = MAKINGS[making](result)
    array = _arrays(made)[path]
    assert not array.flags.writeable
    with pytest.raises(ValueError, match="read-only"):
        array[0] = 12345
    assert made == result and hash(made) == hash(result)
