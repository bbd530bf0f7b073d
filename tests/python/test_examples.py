"""The examples: the corpus tables (a thread pool and Dask) are the tool's, and the snippet runs."""
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import stereo_ratio
from support import (SOURCE_DIR, VECTORS_DIR, noise_frames, quiet_with_a_loud_start, run_tool,
                     without_provenance, write_float_wav, write_raw, write_wav)

EXAMPLES_DIR = SOURCE_DIR / "examples"
sys.path.insert(0, str(EXAMPLES_DIR))
import corpus_table  # noqa: E402


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """A folder of recordings, each named for the row it must give; the status after '-'."""
    folder = tmp_path_factory.mktemp("corpus")
    (folder / "sub" / "deeper").mkdir(parents=True)
    write_wav(folder / "take-ok.wav", noise_frames(3000, seed=1))
    write_wav(folder / "sub" / "LOUD-ok.WAV", noise_frames(4000, amplitude=30000, seed=2), 48000)
    write_raw(folder / "sub" / "deeper" / "with, comma-ok.raw", noise_frames(2000, seed=3))
    (folder / "tie-ok.raw").write_bytes((VECTORS_DIR / "n0064_tie_candidate_0.raw").read_bytes())
    write_raw(folder / "loud start-cut.raw", quiet_with_a_loud_start())
    (folder / "truncated-error.wav").write_bytes((folder / "take-ok.wav").read_bytes()[:40])
    write_wav(folder / "mono-error.aiff.wav", noise_frames(100)[:, :1])
    write_wav(folder / "eight bit-error.wav", noise_frames(3000) // 256 + 128, sample_width=1)
    write_float_wav(folder / 'float "quoted"-error.wav', noise_frames(3000) / 32768.0)
    (folder / "sub" / "tiny-error.flac").write_bytes(b"fLa")
    (folder / "notes.txt").write_text("not a recording\n")
    (folder / "sub" / "raw.bak").write_bytes(bytes(70000))
    return folder


def run_example(script, *args, cwd=SOURCE_DIR):
    return subprocess.run([sys.executable, str(EXAMPLES_DIR / script), *map(str, args)],
                          capture_output=True, check=False, cwd=cwd)


def tool_table(paths, *options):
    return run_tool("-f", "csv", *options, *paths, text=False)


# The example's options, and the tool's for the same table.
CORPUS_OPTIONS = [
    ([], []),
    (["--convert"], ["--convert"]),
    (["--explain", "--format", "tsv"], ["--explain", "-f", "tsv"]),
    (["--explain", "--segment", "1000"], ["--explain", "--segment=1000"]),
]


@pytest.mark.parametrize("options, tool_options", CORPUS_OPTIONS)
def test_the_thread_pool_example_writes_the_tools_table(corpus, options, tool_options):
    convert = "--convert" in options
    done = run_example("corpus_table.py", corpus, "--jobs", "3", *options)
    paths = corpus_table.find_recordings(str(corpus))
    assert len(paths) == 10
    tool = tool_table(paths, *tool_options)
    assert done.stdout == tool.stdout, done.stderr  # byte for byte: LF rows, quoting, every column
    assert (done.returncode, tool.returncode) == (1, 1)  # a row that is not ok
    converting = ["--convert"] if convert else []
    rows = [json.loads(line) for line in
            without_provenance(run_tool("-f", "jsonl", *converting, *paths).stdout).splitlines()]
    for row in rows:
        status = row["file"].rsplit("-", 1)[1].split(".")[0]
        if convert and status == "error" and ("eight bit" in row["file"] or "float" in row[
                "file"]):
            status = "ok"
        assert row["status"] == status, row["file"]
        if row["status"] != "ok":
            assert f"corpus_table.py: {row['file']}: {row['error']}".encode() in done.stderr
    if "--explain" in options:
        assert b"follow_entropy_bits_per_value" in done.stdout.splitlines()[1]


def test_the_dask_example_sends_absolute_paths_and_writes_the_same_table(corpus, tmp_path):
    distributed = pytest.importorskip("dask.distributed")
    import logging
    # FOLDER relative to the example's directory; the workers of a cluster started here, as of
    # an outside one, work in another. Then the example's own local cluster.
    relative = os.path.relpath(corpus, tmp_path)
    paths = [os.path.join(relative, os.path.relpath(path, corpus))
             for path in corpus_table.find_recordings(str(corpus))]
    tool = run_tool("-f", "csv", "--convert", *paths, text=False, cwd=tmp_path)
    assert relative.encode() in tool.stdout and tool.returncode == 1
    explained = run_tool("-f", "csv", "--convert", "--explain", *paths, text=False, cwd=tmp_path)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  silence_logs=logging.ERROR) as cluster:
        assert os.getcwd() != str(tmp_path)
        outside = run_example("corpus_dask.py", relative, "--convert", "--scheduler",
                              cluster.scheduler_address, "--output", "outside.csv", cwd=tmp_path)
        # The bytes sent from here: the workers, in another directory, open nothing.
        sent = run_example("corpus_dask.py", relative, "--convert", "--explain", "--send-bytes",
                           "--scheduler", cluster.scheduler_address, "--output", "sent.csv",
                           cwd=tmp_path)
    local = run_example("corpus_dask.py", relative, "--convert", "--output", "local.csv",
                        cwd=tmp_path)
    for done, table, want in ((outside, "outside.csv", tool), (local, "local.csv", tool),
                              (sent, "sent.csv", explained)):
        assert (tmp_path / table).read_bytes() == want.stdout
        assert done.returncode == 1, done.stderr


def test_an_empty_folder_gives_the_header_and_a_missing_one_an_error(tmp_path):
    done = run_example("corpus_table.py", tmp_path)
    assert (done.stdout, done.returncode) == (
        (f"# stereo-ratio {stereo_ratio.__version__}, scheme lsq12-static24, measured with the "
         "defaults\n" + ",".join(stereo_ratio.COLUMNS) + "\n").encode(), 0)
    done = run_example("corpus_table.py", tmp_path / "nothing")
    assert done.returncode == 2 and b"nothing: not a folder" in done.stderr


def test_the_library_snippet_runs_and_prints_the_apis_figures():
    done = run_example("library_snippet.py")
    assert done.returncode == 0, done.stderr
    demo = stereo_ratio.measure_file(EXAMPLES_DIR / "demo.raw")
    swapped = stereo_ratio.measure_file(EXAMPLES_DIR / "demo.raw", swap=True)
    assert done.stdout.decode().splitlines() == [
        f"{demo.frames} {demo.lead.ratio!r} {demo.follow.ratio!r}",
        f"{swapped.lead.ratio!r} {swapped.follow.ratio!r} {swapped.lead.verified}",
        "True 64-bit float",
        "True True",
        repr(demo.lead.bits_per_value),
        "[Errno 2] No such file or directory: 'examples/missing.wav'",
    ]


def png_size(path):
    """A PNG's width and height, from its header; fails on anything but a PNG."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


@pytest.mark.parametrize("recording, args", [
    ("examples/demo.raw", ["--segment", "4410"]),
    ("cut.raw", []),  # the lead channel's timeline ends at the cut
    ("silence.raw", []),  # no level to draw: only -inf and NaN
    ("examples/demo.raw", ["--explain", "--rungs", "r0,R1,R2,R3,R4"]),
    ("cut.raw", ["--explain"]),  # the rungs end at the cut as well
])
def test_the_timeline_plot_draws_a_png(tmp_path, recording, args):
    pytest.importorskip("matplotlib")
    write_raw(tmp_path / "cut.raw", quiet_with_a_loud_start())
    write_raw(tmp_path / "silence.raw", np.zeros((3000, 2)))
    path = SOURCE_DIR / recording if recording.startswith("examples") else tmp_path / recording
    run_example("timeline_plot.py", path, "-o", tmp_path / "timeline.png", *args)
    assert png_size(tmp_path / "timeline.png") == (1000, 800)


def test_the_timeline_plot_draws_the_rungs_asked_for_on_the_bits_panel():
    pytest.importorskip("matplotlib")
    import timeline_plot
    result = stereo_ratio.measure_file(EXAMPLES_DIR / "demo.raw", timeline=True, explain=True)
    bits = timeline_plot.plot(result, "demo", ["R1", "R4"]).axes[0]
    drawn = {line.get_label(): line for line in bits.get_lines()}
    assert {"lead R1 ideal", "lead R4 ideal", "follow R1 ideal", "follow R4 ideal"} <= set(drawn)
    assert not any("R3" in label for label in drawn)
    # Each step is the rung's figure for that segment.
    assert list(drawn["follow R4 ideal"].get_ydata()[:3]) == list(
        result.explanation.follow.segment_bits_per_value[4])
    plain = timeline_plot.plot(stereo_ratio.measure_file(EXAMPLES_DIR / "demo.raw", timeline=True),
                               "demo", ["R1"]).axes[0]
    assert not any("ideal" in line.get_label() for line in plain.get_lines())


def test_the_timeline_plot_says_why_it_cannot_draw(tmp_path):
    done = subprocess.run([sys.executable, str(EXAMPLES_DIR / "timeline_plot.py"),
                           tmp_path / "missing.raw"], capture_output=True, text=True, check=False)
    assert done.returncode == 1
    assert done.stderr == (f"timeline_plot.py: [Errno 2] No such file or directory: "
                           f"'{tmp_path}/missing.raw'\n")
