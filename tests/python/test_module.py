"""The stereo_ratio module: the tool's figures from arrays and files, in place, with its errors."""
import json
import math
import os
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
                     run_tool, vector_names, write_raw, write_wav)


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
        assert (channel.mismatch_index, channel.cut_index) == (0, 0)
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


# Each layout gives measure's arguments for the same frames, and whether they must be copied.
LAYOUTS = {
    "c_contiguous": (lambda f: ((np.ascontiguousarray(f),), {}), False),
    "two_channels": (lambda f: ((f[:, 0].copy(), f[:, 1].copy()), {}), False),
    "fortran_order": (lambda f: ((np.asfortranarray(f),), {}), False),
    # Columns in reverse order (a negative stride), swapped back.
    "fortran_reversed": (lambda f: ((np.asfortranarray(f[:, ::-1])[:, ::-1],), {}), False),
    "swapped_back": (lambda f: ((np.ascontiguousarray(f[:, ::-1]),), {"swap": True}), False),
    "every_other_row": (lambda f: ((np.repeat(f, 2, axis=0)[::2],), {}), True),
    "strided_channels": (lambda f: ((np.repeat(f[:, 0], 3)[::3], np.repeat(f[:, 1], 3)[::3]), {}),
                         True),
    "big_endian": (lambda f: ((f.astype(">i2"),), {}), True),
    "unaligned": (lambda f: ((unaligned(f),), {}), True),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_every_layout_of_the_same_frames_gives_the_same_figures(layout):
    frames = read_raw_frames(VECTORS_DIR / "n3000_pair.raw")  # read-only, two unlike channels
    make_arguments, _ = LAYOUTS[layout]
    args, options = make_arguments(frames)
    expected = stereo_ratio.measure(frames, checksums=True)
    assert figures(stereo_ratio.measure(*args, checksums=True, **options)) == figures(expected)


def test_swap_measures_the_channels_exchanged():
    frames = read_raw_frames(VECTORS_DIR / "n3000_pair.raw")
    swapped = stereo_ratio.measure(frames, swap=True)
    assert ratio_lines(swapped) == (VECTORS_DIR / "n3000_pair_swapped.out").read_text()
    assert (swapped.input.follow_channel, swapped.input.lead_channel) == (1, 0)


@pytest.mark.parametrize("layout", LAYOUTS)
def test_only_layouts_the_library_cannot_read_in_place_are_copied(layout):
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


def test_an_audio_file_gives_the_figures_of_its_raw_twin_and_of_its_frames(tmp_path):
    frames = noise_frames(3000)
    write_wav(tmp_path / "take.wav", frames, rate=48000)
    write_raw(tmp_path / "take.raw", frames)

    wav = stereo_ratio.measure_file(tmp_path / "take.wav", checksums=True)  # os.PathLike
    raw = stereo_ratio.measure_file(str(tmp_path / "take.raw"), checksums=True)
    assert figures(wav) == figures(raw) == figures(stereo_ratio.measure(frames, checksums=True))
    assert wav.to_dict()["input"] == {
        "name": str(tmp_path / "take.wav"), "format": "WAV", "encoding": "16-bit PCM",
        "sample_rate": 48000, "bits": 16, "channels": 2, "follow_channel": 0, "lead_channel": 1,
        "converted": False}
    assert (raw.input.format, raw.input.sample_rate, raw.input.name) == (
        "raw", 0, str(tmp_path / "take.raw"))


def test_a_file_name_that_is_not_utf8_comes_back_as_given(tmp_path):
    path = os.fsdecode(os.fsencode(tmp_path) + b"/take\xff.raw")  # with a lone surrogate
    write_raw(path, noise_frames(100))
    assert stereo_ratio.measure_file(path).input.name == path
    assert stereo_ratio.measure_file(os.fsencode(path)).input.name == path  # bytes too
    with pytest.raises(OSError) as raised:
        stereo_ratio.measure_file(path + ".missing")
    assert str(raised.value).startswith(f"{path}.missing: cannot open")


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


# (channels, swap): the file's columns that must be measured as (follow, lead), from 0.
CHANNEL_CHOICES = [
    (None, False, (0, 1)),
    ((1, 3), False, (0, 2)),
    ((3, 1), False, (2, 0)),
    ((1, 3), True, (2, 0)),
    ((2, 3), False, (1, 2)),
]


@pytest.mark.parametrize("channels, swap, columns", CHANNEL_CHOICES)
def test_channels_pick_the_files_columns_counted_from_one(tmp_path, channels, swap, columns):
    rng = np.random.default_rng(3)
    three = np.cumsum(rng.integers(-300, 300, size=(4000, 3)), axis=0).astype(np.int16)
    two = three[:, :2]
    write_wav(tmp_path / "three.wav", three)
    write_wav(tmp_path / "two.wav", two)
    source = "two.wav" if channels is None else "three.wav"
    result = stereo_ratio.measure_file(tmp_path / source, channels=channels, swap=swap)
    expected = stereo_ratio.measure(np.ascontiguousarray(three[:, list(columns)]))
    assert figures(result) == figures(expected)
    assert (result.input.follow_channel, result.input.lead_channel) == columns


def test_raw_reads_an_audio_file_in_the_raw_layout(tmp_path):
    write_wav(tmp_path / "take.wav", noise_frames(20000))
    as_raw = stereo_ratio.measure_file(tmp_path / "take.wav", raw=True)
    assert as_raw.input.format == "raw"
    assert figures(as_raw) == figures(stereo_ratio.measure(read_raw_frames(tmp_path / "take.wav")))


def test_convert_takes_8_bit_audio_as_16_bit_values(tmp_path):
    rng = np.random.default_rng(5)
    unsigned = np.clip(128 + np.cumsum(rng.integers(-3, 4, size=(3000, 2)), axis=0), 0, 255)
    write_wav(tmp_path / "eight.wav", unsigned, sample_width=1)
    with pytest.raises(ValueError):
        stereo_ratio.measure_file(tmp_path / "eight.wav")
    converted = stereo_ratio.measure_file(tmp_path / "eight.wav", convert=True)
    assert converted.input.converted and converted.input.bits == 8
    expected = stereo_ratio.measure(((unsigned - 128) * 256).astype(np.int16))
    assert figures(converted) == figures(expected)


def write_damaged_wav(path):
    write_wav(path, noise_frames(3000))
    data = path.read_bytes()
    path.write_bytes(data[:40])  # the header says 12000 bytes of frames; none follow


# What each input is made from, and the exception measure_file must raise. The message must be
# the one the tool prints after "stereo-ratio: ".
FILE_ERRORS = {
    "missing": (lambda path: None, OSError),
    "directory": (lambda path: path.mkdir(), OSError),
    "fifo": (lambda path: os.mkfifo(path), OSError),
    "damaged_wav": (write_damaged_wav, OSError),
    "one_frame": (lambda path: write_raw(path, [[1, 2]]), ValueError),
    "residual_out_of_range": (
        lambda path: path.write_bytes(
            (SOURCE_DIR / "tests/fixtures/residual_out_of_range_n33.raw").read_bytes()),
        ValueError),
    "mono_wav": (lambda path: write_wav(path, noise_frames(3000)[:, :1]), ValueError),
    "eight_bit_wav": (lambda path: write_wav(path, noise_frames(3000) // 256 + 128,
                                             sample_width=1), ValueError),
}


@pytest.mark.parametrize("case", FILE_ERRORS)
def test_file_errors_raise_with_the_tools_message(tmp_path, case):
    make_input, exception = FILE_ERRORS[case]
    path = tmp_path / case
    make_input(path)
    tool = run_tool(path)
    assert tool.stdout == "" and tool.stderr.startswith("stereo-ratio: ")
    with pytest.raises(exception) as raised:
        stereo_ratio.measure_file(path)
    assert type(raised.value) is exception
    assert str(raised.value) + "\n" == tool.stderr[len("stereo-ratio: "):]
    assert str(raised.value).startswith(f"{path}: ")


def test_channels_the_file_does_not_have_are_refused(tmp_path):
    write_wav(tmp_path / "two.wav", noise_frames(100))
    with pytest.raises(ValueError, match=r"two\.wav: channels 1,3 asked for, but the file has 2$"):
        stereo_ratio.measure_file(tmp_path / "two.wav", channels=(1, 3))


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer reserves more address space than the limit allows")
def test_running_out_of_memory_raises_memory_error():
    # The address space is capped a little above what the interpreter already uses, far below
    # the working buffers of a measurement.
    child = textwrap.dedent("""
        import resource, sys
        import stereo_ratio
        status = open("/proc/self/status").read()
        used = int(status.split("VmSize:")[1].split()[0]) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (used + (2 << 20), resource.RLIM_INFINITY))
        try:
            stereo_ratio.measure_file(sys.argv[1])
        except MemoryError as error:
            print(error)
    """)
    done = subprocess.run([sys.executable, "-c", child, "examples/demo.raw"], cwd=SOURCE_DIR,
                          capture_output=True, text=True, check=False)
    assert (done.stdout, done.returncode) == ("examples/demo.raw: out of memory\n", 0), done.stderr


def test_memory_too_short_is_refused_without_a_name():
    with pytest.raises(ValueError) as raised:
        stereo_ratio.measure(np.zeros((1, 2), dtype=np.int16))
    assert str(raised.value) == "too short: 1 frames; a recording needs at least 2"


# Calls the binding itself refuses, before the library sees them.
def _zeros(*shape, dtype=np.int16):
    return np.zeros(shape, dtype=dtype)


ARGUMENT_ERRORS = [
    (lambda: stereo_ratio.measure([[1, 2], [3, 4]]), TypeError, "numpy array of dtype int16"),
    (lambda: stereo_ratio.measure(_zeros(10, 2, dtype=np.int32)), TypeError, "dtype int16"),
    (lambda: stereo_ratio.measure(_zeros(10, 2, dtype=np.uint16)), TypeError, "dtype int16"),
    (lambda: stereo_ratio.measure(_zeros(10, 3)), ValueError, r"shape \(n, 2\)"),
    (lambda: stereo_ratio.measure(_zeros(20)), ValueError, r"shape \(n, 2\)"),
    (lambda: stereo_ratio.measure(_zeros(10), _zeros(9)), ValueError, "same length"),
    (lambda: stereo_ratio.measure(_zeros(10, 2), _zeros(10)), ValueError, "one-dimensional"),
    (lambda: stereo_ratio.measure(_zeros(10), _zeros(10, dtype=float)), TypeError, "lead"),
    (lambda: stereo_ratio.measure(_zeros(10, 2), threads=-1), ValueError, "threads"),
    (lambda: stereo_ratio.measure_file("x.raw", channels=(0, 1)), ValueError, "counted from 1"),
    (lambda: stereo_ratio.measure_file("x.raw", channels=(1, 2**40)), ValueError, "from 1"),
    (lambda: stereo_ratio.measure_file("x.raw", channels="12"), TypeError, "pair"),
    (lambda: stereo_ratio.measure_file("x.raw", channels=(1,)), TypeError, "pair"),
    (lambda: stereo_ratio.measure_file("x.raw", channels=(1.0, 2)), TypeError, "pair"),
    (lambda: stereo_ratio.measure_file("demo.raw\0.wav"), ValueError, "null byte"),
    (lambda: stereo_ratio.measure_file(42), TypeError, "int"),
]


@pytest.mark.parametrize("call, exception, message", ARGUMENT_ERRORS)
def test_arguments_the_binding_refuses(call, exception, message):
    with pytest.raises(exception, match=message):
        call()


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
        with pytest.raises(OSError, match="the samples changed while they were being measured"):
            stereo_ratio.measure(frames)
    finally:
        done.set()
        writer.join()


def test_to_dict_holds_every_attribute_in_plain_types_and_survives_json():
    frames = read_raw_frames(VECTORS_DIR / "n1000_lead_silent.raw")  # NaN coefficients
    result = stereo_ratio.measure(frames, checksums=True)
    document = result.to_dict()

    def mirrors(value, record):
        if isinstance(value, dict):
            assert set(value) == {name for name in dir(record) if not name.startswith("_")
                                  and name != "to_dict"}
            for name, item in value.items():
                mirrors(item, getattr(record, name))
        elif isinstance(value, list):
            assert len(value) == len(record)
            for item, record_item in zip(value, record):
                mirrors(item, record_item)
        else:
            assert type(value) in (int, float, str, bool)
            assert type(value) is type(record)
            assert double_bits(value) == double_bits(record) if isinstance(value, float) else (
                value == record)

    mirrors(document, result)
    assert any(math.isnan(value) for value in document["lead"]["coefficients"])
    text = json.dumps(document)
    assert json.dumps(json.loads(text)) == text
    assert json.loads(json.dumps(figures(stereo_ratio.measure(noise_frames(500))))) == figures(
        stereo_ratio.measure(noise_frames(500)))


def test_results_are_read_only_and_say_what_they_hold():
    result = stereo_ratio.measure(noise_frames(500))
    for record, name in [(result, "frames"), (result.lead, "ratio"), (result.model[3], "stops"),
                         (result.input, "name")]:
        with pytest.raises(AttributeError):
            setattr(record, name, 0)
    assert len(result.model) == 24
    text = repr(result)
    assert text.startswith("Result(frames=500, lead=ChannelResult(ratio=")
    assert f"ratio={result.follow.ratio!r}" in text and "format='memory'" in text


def test_version_is_the_tools():
    assert run_tool("--version").stdout == f"stereo-ratio {stereo_ratio.__version__}\n"
