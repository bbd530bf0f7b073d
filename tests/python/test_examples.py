"""The examples: the corpus tables (a thread pool and Dask) against the tool, and the snippet."""
import csv
import io
import subprocess
import sys
import types

import pytest

import stereo_ratio
from support import (SOURCE_DIR, VECTORS_DIR, noise_frames, quiet_with_a_loud_start, run_tool,
                     write_raw, write_wav)

EXAMPLES_DIR = SOURCE_DIR / "examples"
sys.path.insert(0, str(EXAMPLES_DIR))
import corpus_table  # noqa: E402

COLUMNS = "file,frames,lead_ratio,follow_ratio,lead_verified,follow_verified,status,error"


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
    (folder / "truncated-error.wav").write_bytes(
        (folder / "take-ok.wav").read_bytes()[:40])
    write_wav(folder / "mono-error.aiff.wav", noise_frames(100)[:, :1])
    write_wav(folder / "eight bit-error.wav", noise_frames(3000) // 256 + 128, sample_width=1)
    (folder / "sub" / "tiny-error.flac").write_bytes(b"fLa")
    (folder / "notes.txt").write_text("not a recording\n")
    (folder / "sub" / "raw.bak").write_bytes(bytes(70000))
    return folder


def run_example(script, *args):
    done = subprocess.run([sys.executable, str(EXAMPLES_DIR / script), *map(str, args)],
                          capture_output=True, check=False, cwd=SOURCE_DIR)
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout


@pytest.fixture(scope="module")
def table_bytes(corpus):
    return run_example("corpus_table.py", corpus, "--jobs", "3")


def test_the_table_has_a_row_per_recording_that_the_tool_agrees_with(corpus, table_bytes):
    text = table_bytes.decode()
    assert text.startswith(COLUMNS + "\r\n") and text.endswith("\r\n")
    assert f'"{corpus}/sub/deeper/with, comma-ok.raw",2000,' in text  # quoted, RFC 4180
    rows = list(csv.DictReader(io.StringIO(text, newline="")))
    names = sorted(str(path) for path in corpus.rglob("*") if path.suffix in (
        ".wav", ".WAV", ".raw", ".flac"))
    assert [row["file"] for row in rows] == names
    assert len(names) == 9
    for row in rows:
        path = row["file"]
        tool = run_tool(path)
        assert row["status"] == path.rsplit("-", 1)[1].split(".")[0], path
        if row["status"] == "error":
            assert tool.stdout == ""
            assert tool.stderr == f"stereo-ratio: {path}: {row['error']}\n"
            assert [row[column] for column in COLUMNS.split(",")[1:6]] == [""] * 5
            continue
        assert tool.stdout == (f"Compression ratio  {row['lead_ratio']}\n"
                               f"Compression ratio  {row['follow_ratio']}\n"), path
        assert tool.returncode == int(row["follow_verified"]) % 256
        result = stereo_ratio.measure_file(path)
        assert (int(row["frames"]), int(row["lead_verified"]), int(row["follow_verified"])) == (
            result.frames, result.lead.verified, result.follow.verified)
        assert row["error"] == ""
        assert (tool.stderr != "") == (row["status"] == "cut")


def test_dask_gives_the_same_table(corpus, tmp_path):
    pytest.importorskip("dask.distributed")
    # With --convert, which the 8-bit file needs, so that the option is seen to reach the workers.
    table = run_example("corpus_table.py", corpus, "--convert")
    run_example("corpus_dask.py", corpus, "--convert", "--output", tmp_path / "table.csv")
    assert (tmp_path / "table.csv").read_bytes() == table
    eight_bit = stereo_ratio.measure_file(corpus / "eight bit-error.wav", convert=True)
    assert f"{corpus}/eight bit-error.wav,{eight_bit.frames},".encode() in table


# Which channel was cut or mismatched -> the row's status: a cut comes first.
STATUSES = [
    ((0, 0), (0, 0), "ok"),
    ((5, 0), (0, 0), "cut"),
    ((0, 0), (0, 9), "mismatch"),
    ((0, 9), (0, 0), "mismatch"),
    ((0, 9), (5, 0), "cut"),
]


@pytest.mark.parametrize("lead, follow, status", STATUSES)
def test_status_names_the_worst_that_happened(lead, follow, status):
    def channel(cut_and_mismatch):
        return types.SimpleNamespace(cut_index=cut_and_mismatch[0],
                                     mismatch_index=cut_and_mismatch[1])
    result = types.SimpleNamespace(lead=channel(lead), follow=channel(follow))
    assert corpus_table.status(result) == status


def test_an_empty_folder_gives_the_header_and_a_missing_one_an_error(tmp_path):
    assert run_example("corpus_table.py", tmp_path) == (COLUMNS + "\r\n").encode()
    done = subprocess.run([sys.executable, str(EXAMPLES_DIR / "corpus_table.py"),
                           tmp_path / "nothing"], capture_output=True, text=True, check=False)
    assert done.returncode == 2 and "nothing: not a folder" in done.stderr


def test_the_library_snippet_runs_and_prints_the_apis_figures():
    out = run_example("library_snippet.py").decode().splitlines()
    demo = stereo_ratio.measure_file(EXAMPLES_DIR / "demo.raw")
    swapped = stereo_ratio.measure_file(EXAMPLES_DIR / "demo.raw", swap=True)
    assert out == [
        f"{demo.frames} {demo.lead.ratio!r} {demo.follow.ratio!r}",
        f"{swapped.lead.ratio!r} {swapped.follow.ratio!r} {swapped.lead.verified}",
        "True",
        "examples/missing.wav: cannot open: No such file or directory",
    ]
