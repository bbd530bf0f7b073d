"""Corpora in Python: measure_many's DataFrame is the tool's table (here and on a Dask cluster
that loses a worker), Ctrl-C stops it, summarize's totals, and what Jupyter shows."""
import html.parser
import io
import json
import math
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import stereo_ratio
from support import (SOURCE_DIR, DaskCluster, busy_worker_killer, dask_or_skip, noise_frames,
                     quiet_with_a_loud_start, run_tool, without_provenance, write_raw, write_wav)

pd = pytest.importorskip("pandas")
sys.path.insert(0, str(SOURCE_DIR / "examples"))
import corpus_table  # noqa: E402  (the tool's text for a DataFrame's rows)

UNDECODABLE = os.fsdecode(b"take\xff.raw")  # a name that is not UTF-8, as os.fsdecode gives it


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """Relative paths (from the returned folder) of recordings good and bad, a file twice."""
    folder = tmp_path_factory.mktemp("corpus")
    (folder / "sub" / "deeper").mkdir(parents=True)
    write_wav(folder / "take.wav", noise_frames(3000, seed=1))
    write_raw(folder / "take twin.raw", noise_frames(3000, seed=1))  # the same frames, raw
    write_wav(folder / "sub" / "LOUD.WAV", noise_frames(4000, amplitude=30000, seed=2), 48000)
    write_raw(folder / "sub" / "deeper" / "with, comma\tand tab.raw", noise_frames(2000, seed=3))
    write_raw(folder / UNDECODABLE, noise_frames(1500, seed=4))
    write_raw(folder / "cut.raw", quiet_with_a_loud_start())
    write_raw(folder / "silent.raw", np.zeros((3000, 2)))
    write_wav(folder / "three.wav", noise_frames(3000, seed=5).repeat([1, 2], axis=1))
    (folder / "truncated.wav").write_bytes((folder / "take.wav").read_bytes()[:40])
    write_wav(folder / "mono.wav", noise_frames(100)[:, :1])
    write_wav(folder / "eight bit.wav", noise_frames(3000) // 256 + 128, sample_width=1)
    (folder / "folder.raw").mkdir()
    os.mkfifo(folder / "pipe.raw")  # nobody writes to it: refused, never waited on
    paths = ["take.wav", "take twin.raw", "sub/LOUD.WAV", "sub/deeper/with, comma\tand tab.raw",
             UNDECODABLE, "cut.raw", "silent.raw", "three.wav", "truncated.wav", "mono.wav",
             "eight bit.wav", "folder.raw", "pipe.raw", "missing.raw", "take.wav"]
    return folder, paths


# The documented dtypes: counts nullable Int64, text string, converted boolean, figures float64.
DTYPES = {**dict.fromkeys(["frames", "lead_verified", "follow_verified", "lead_defect",
                           "follow_defect", "sample_rate", "lead_clipped", "follow_clipped",
                           "first_frame", "input_frames", "lead_stream_bytes",
                           "follow_stream_bytes", "file_size", "reference_bytes"] +
                          [f"{channel}_r{rung}_unsolved" for rung in range(1, 6)
                           for channel in ("lead", "follow")], "Int64"),
          **dict.fromkeys(["file", "status", "error", "container", "encoding", "audio_md5",
                           "file_mtime", "reference_coder", "reference_library"], "string"),
          "converted": "boolean"}


def tool_rows(folder, paths, options):
    """The tool's -f jsonl rows and -f tsv bytes for paths (relative to folder)."""
    jsonl = run_tool("-f", "jsonl", *options, *paths, cwd=folder)
    tsv = run_tool("-f", "tsv", *options, *paths, text=False, cwd=folder)
    assert jsonl.returncode == tsv.returncode == 1  # some rows are not ok
    return ([json.loads(line) for line in without_provenance(jsonl.stdout).splitlines()],
            tsv.stdout)


def cell(value):
    """A DataFrame cell as the tool's JSON row holds it: None for <NA> and NaN."""
    if value is pd.NA or (isinstance(value, float) and math.isnan(value)):
        return None
    return value.item() if hasattr(value, "item") else value


def records(frame):
    return [{column: cell(value) for column, value in zip(frame.columns, values)}
            for values in frame.itertuples(index=False, name=None)]


def tsv_bytes(frame):
    out = io.StringIO()
    corpus_table.write_table(frame, out, "tsv")
    return out.getvalue().encode("utf-8", "surrogateescape")


def assert_is_the_tools_table(frame, paths, rows, tsv):
    """frame holds the tool's rows, value for value (its -f jsonl), and writes its -f tsv text
    byte for byte; each row's file is the path as given, and the dtypes are the documented."""
    assert list(frame["file"]) == [os.fsdecode(path) for path in paths]
    got = records(frame)
    for row, want in zip(got, rows):
        # JSON Lines replaces the bytes of a name that is not UTF-8; the DataFrame keeps them.
        assert want.pop("file") == row.pop("file").encode("utf-8", "surrogateescape").decode(
            "utf-8", "replace")
    assert got == rows  # floats to the bit, None where the tool has null
    assert tsv_bytes(frame) == tsv
    assert {column: str(dtype) for column, dtype in frame.dtypes.items()} == {
        column: DTYPES.get(column, "float64") for column in frame.columns}


# measure_many's options and the tool's for the same measurement.
OPTIONS = [
    ("plain", {}, []),
    ("explain", {"explain": True}, ["--explain"]),
    ("explain_per_segment", {"explain": True, "timeline": True, "segment_frames": 1000},
     ["--explain", "--segment=1000"]),
    ("converted_excerpt", {"convert": True, "skip": 100, "until": "-100"},
     ["--convert", "--skip=100", "--until=-100"]),
    ("timed_excerpt_of_raw_input", {"default_sample_rate": 8000, "skip": "0.1s"},
     ["--sample-rate=8000", "--skip=0.1s"]),
    ("channels_swapped", {"channels": (2, 1), "swap": True}, ["--channels=2,1", "--swap"]),
    ("raw_header", {"raw": True, "header_bytes": 44}, ["--raw", "--header-bytes=44"]),
] + ([("explain_and_reference", {"explain": True, "reference": "wavpack:h"},
       ["--explain", "--reference=wavpack:h"])] if stereo_ratio.reference_available else [])


@pytest.mark.parametrize("name, options, tool_options", OPTIONS, ids=[o[0] for o in OPTIONS])
def test_measure_many_is_the_tools_table(corpus, monkeypatch, name, options, tool_options):
    folder, paths = corpus
    monkeypatch.chdir(folder)
    rows, tsv = tool_rows(folder, paths, tool_options)
    frame = stereo_ratio.measure_many(paths, jobs=3, progress=False, **options)
    assert_is_the_tools_table(frame, paths, rows, tsv)
    statuses = list(frame["status"])
    assert {"ok", "error"} <= set(statuses)
    assert list(frame.index) == list(range(len(paths)))
    # The package's column names are the tool's.
    assert list(frame.columns) == list(stereo_ratio.COLUMNS) + (
        list(stereo_ratio.EXPLAIN_COLUMNS) if options.get("explain") else []) + (
        list(stereo_ratio.REFERENCE_COLUMNS) if options.get("reference") else [])
    if name == "plain":
        # One at a time the same; bytes paths and os.PathLike paths are files as given too.
        one = stereo_ratio.measure_many([os.fsencode(p) for p in paths], jobs=1, progress=False)
        pd.testing.assert_frame_equal(one, frame)
        assert "cut" in statuses
        twins = frame.set_index("file").loc[["take.wav", "take twin.raw"]]
        assert twins["lead_ratio"].nunique() == twins["follow_ratio"].nunique() == 1


def test_errors_raise_the_first_failure_and_arguments_are_refused_before_measuring(corpus,
                                                                                  monkeypatch):
    folder, paths = corpus
    monkeypatch.chdir(folder)
    # The first failure in the order given, however many measure at once.
    with pytest.raises(FileNotFoundError) as raised:
        stereo_ratio.measure_many(["take.wav", "cut.raw", "missing.raw", "truncated.wav"],
                                  errors="raise", progress=False, jobs=4)
    assert raised.value.filename == "missing.raw"
    with pytest.raises(stereo_ratio.ReadError, match="truncated.wav"):
        stereo_ratio.measure_many(["truncated.wav"], errors="raise", progress=False)
    # A cut channel is a measurement, not an error.
    assert list(stereo_ratio.measure_many(["cut.raw"], errors="raise", progress=False)[
        "status"]) == ["cut"]
    for call, exception, message in [
            (lambda: stereo_ratio.measure_many("take.wav"), TypeError, "single path"),
            (lambda: stereo_ratio.measure_many(["take.wav", 3]), TypeError, "int"),
            (lambda: stereo_ratio.measure_many(["take.wav"], errors="skip"), ValueError,
             "'row' or 'raise'"),
            (lambda: stereo_ratio.measure_many(["take.wav"], progress="yes"), TypeError,
             "progress"),
            (lambda: stereo_ratio.measure_many(["take.wav"], jobs=-1), ValueError, "jobs"),
            (lambda: stereo_ratio.measure_many(["take.wav"], explain=1), TypeError, "explain"),
            (lambda: stereo_ratio.measure_many(["take.wav"], skip="later"), ValueError,
             "no place")]:
        with pytest.raises(exception, match=message):
            call()
    # Dtypes do not depend on what was found: a table of errors alone has the same.
    failed = stereo_ratio.measure_many(["missing.raw", "folder.raw"], progress=False)
    assert {column: str(dtype) for column, dtype in failed.dtypes.items()} == {
        column: DTYPES.get(column, "float64") for column in failed.columns}
    empty = stereo_ratio.measure_many([], progress=False)
    assert list(empty.columns) == list(stereo_ratio.COLUMNS) and len(empty) == 0
    assert str(empty.dtypes["frames"]) == "Int64"


def test_progress_counts_files_with_tqdm_a_callable_or_nothing(corpus, monkeypatch, capsys):
    folder, paths = corpus
    monkeypatch.chdir(folder)
    calls = []
    stereo_ratio.measure_many(paths, progress=lambda done, total: calls.append((done, total)))
    assert calls == [(done, len(paths)) for done in range(1, len(paths) + 1)]
    capsys.readouterr()
    pytest.importorskip("tqdm")
    stereo_ratio.measure_many(paths[:3])
    assert "3/3" in capsys.readouterr().err
    monkeypatch.setitem(sys.modules, "tqdm", None)  # as if tqdm were not installed
    stereo_ratio.measure_many(paths[:3])
    assert capsys.readouterr() == ("", "")


def test_the_package_imports_without_pandas_and_measure_many_names_it():
    done = subprocess.run([sys.executable, "-c", textwrap.dedent("""
        import sys
        sys.modules["pandas"] = None  # as if pandas were not installed
        import stereo_ratio
        print(stereo_ratio.measure_file("examples/demo.raw").frames)
        try:
            stereo_ratio.measure_many(["examples/demo.raw"])
        except ImportError as error:
            print(error)
    """)], cwd=SOURCE_DIR, capture_output=True, text=True, check=False)
    assert done.stdout.splitlines() == [
        "132300", "measure_many and summarize make pandas DataFrames and need pandas (Debian: "
        "python3-pandas; pip: pandas)"], done.stderr


def test_new_columns_of_the_tool_reach_the_dataframe_with_dtypes_from_their_values(
        corpus, monkeypatch):
    # As a later tool adds columns (a code, a count, a flag, a figure): they come through
    # unchanged.
    folder, paths = corpus
    monkeypatch.chdir(folder)
    core = stereo_ratio._core
    measure_row, table_columns = core.measure_row, core.table_columns

    def with_new_columns(path, *args):
        row, failure, lines = measure_row(path, *args)
        measured = row["status"] != "error"
        row.update(code="0123abcd" if measured else None, bits=16 if measured else None,
                   loud=True if measured else None, level=0.5 if measured else None)
        return row, failure, lines

    monkeypatch.setattr(core, "measure_row", with_new_columns)
    monkeypatch.setattr(core, "table_columns",
                        lambda explain: table_columns(explain) + ("code", "bits", "loud", "level"))
    frame = stereo_ratio.measure_many(paths, progress=False)
    assert list(frame.columns)[-4:] == ["code", "bits", "loud", "level"]
    assert [str(frame.dtypes[c]) for c in ("code", "bits", "loud", "level")] == [
        "string", "Int64", "boolean", "float64"]
    assert frame["code"].isna().sum() == (frame["status"] == "error").sum() > 0


# Ctrl-C while two measurements of six hours each (sparse files: no disk, and some thirty
# seconds each) are in flight and a third waits: KeyboardInterrupt must come once the
# measurements in flight have stopped at their next block, every thread ended, and the child
# must be done long before one measurement could have ended.
INTERRUPTED = textwrap.dedent("""
    import sys, threading
    import stereo_ratio
    paths = sys.argv[1:]
    for path in paths:
        with open(path, "wb") as file:
            file.truncate(64000 + 4 * 44100 * 3600 * 6)
    done = []
    print("measuring", flush=True)
    try:
        stereo_ratio.measure_many(paths, jobs=2, progress=lambda d, t: done.append(d))
    except KeyboardInterrupt:
        print("interrupted", len(done), threading.active_count(), flush=True)
""")


def test_ctrl_c_stops_measure_many_and_its_measurements_in_flight(tmp_path):
    paths = [str(tmp_path / f"six hours {index}.raw") for index in range(3)]
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED, *paths], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "measuring\n"
        time.sleep(1.0)  # well into the first two files
        child.send_signal(signal.SIGINT)
        rest, errors = child.communicate(timeout=20)
    finally:
        child.kill()
    assert (rest, child.returncode) == ("interrupted 0 1\n", 0), errors


def test_summary_totals_are_sums_over_the_rows(corpus, monkeypatch):
    folder, paths = corpus
    monkeypatch.chdir(folder)
    frame = stereo_ratio.measure_many(paths, explain=True, timeline=True, progress=False)
    ok = frame[frame["status"] == "ok"]
    results = [stereo_ratio.measure_file(path, explain=True, timeline=True) for path in ok["file"]]
    summary = stereo_ratio.summarize(frame)
    assert len(summary) == 1
    total = {column: summary[column][0] for column in summary.columns}
    counts = frame["status"].value_counts()
    assert [total[column] for column in ("files", "ok", "cut", "mismatch", "error")] == [
        len(frame), counts["ok"], counts["cut"], counts.get("mismatch", 0), counts["error"]]
    assert total["frames"] == ok["frames"].sum() == sum(r.frames for r in results)
    # A raw file has no duration: no total either, rather than one that leaves it out.
    assert math.isnan(total["duration"])
    # The ratio by bytes: the coded bytes, as the results hold them, over the raw bytes.
    lead = sum(r.lead.stream_bytes for r in results)
    follow = sum(r.follow.stream_bytes for r in results)
    raw = sum(2 * r.frames for r in results)
    assert (total["lead_ratio_by_bytes"], total["follow_ratio_by_bytes"],
            total["ratio_by_bytes"]) == (lead / raw, follow / raw, (lead + follow) / (2 * raw))
    # Means of the per-file figures, added in row order.
    for figure in ("bits_per_value", "r0_bits_per_value", "r4_bits_per_value",
                   "entropy_bits_per_value"):
        lead_figures, follow_figures = list(ok[f"lead_{figure}"]), list(ok[f"follow_{figure}"])
        lead_sum, both = 0.0, 0.0
        for lead_figure, follow_figure in zip(lead_figures, follow_figures):
            lead_sum += lead_figure
            both = both + lead_figure + follow_figure
        assert total[f"lead_mean_{figure}"] == lead_sum / len(ok)
        assert total[f"mean_{figure}"] == both / (2 * len(ok))
    # Without the R4 figures (no timeline), no R4 mean; without --explain, no rung columns.
    assert math.isnan(stereo_ratio.summarize(stereo_ratio.measure_many(
        paths[:2], explain=True, progress=False))["mean_r4_bits_per_value"][0])
    assert "mean_r0_bits_per_value" not in stereo_ratio.summarize(
        frame[list(stereo_ratio.COLUMNS)]).columns
    # By folder: a row per folder, sorted, whose counts add up to the whole.
    by_folder = stereo_ratio.summarize(frame, group_by="folder")
    assert list(by_folder["folder"]) == ["", "sub", "sub/deeper"]
    assert by_folder["files"].sum() == len(frame) and by_folder["frames"].sum() == total["frames"]
    loud = {column: by_folder[column][1] for column in by_folder.columns}
    assert loud["duration"] == 4000 / 48000 and loud["ok"] == 1
    assert loud["lead_ratio_by_bytes"] == frame.loc[2, "lead_ratio"]  # one file: its own ratio
    by_container = stereo_ratio.summarize(frame, group_by="container")
    assert list(by_container["container"].fillna("-")) == ["WAV", "raw", "-"]
    with pytest.raises(KeyError, match="genre"):
        stereo_ratio.summarize(frame, group_by="genre")


def test_summary_takes_each_files_coded_bytes_exactly_from_its_ratio():
    # Ratios whose product with 2 * frames falls just short of the bytes they came from (27 /
    # 6000 * 6000 < 27): truncating would lose a byte a file.
    pairs = [(27, 3000), (49, 3000), (98, 3000), (100110, 132300), (100030, 2646007)]
    frames = [f for _, f in pairs]
    assert all(b / (2 * f) * (2 * f) < b for b, f in pairs)
    table = pd.DataFrame({"file": [f"f{i}.raw" for i in range(len(pairs))],
                          "status": ["ok"] * len(pairs), "frames": frames,
                          "duration": [f / 44100 for f in frames],
                          "lead_ratio": [b / (2 * f) for b, f in pairs],
                          "follow_ratio": [(b + 1) / (2 * f) for b, f in pairs],
                          "lead_bits_per_value": [1.0] * len(pairs),
                          "follow_bits_per_value": [2.0] * len(pairs)})
    summary = stereo_ratio.summarize(table)
    lead, raw = sum(b for b, _ in pairs), sum(2 * f for f in frames)
    assert summary["lead_ratio_by_bytes"][0] == lead / raw
    assert summary["ratio_by_bytes"][0] == (2 * lead + len(pairs)) / (2 * raw)
    assert summary["mean_bits_per_value"][0] == 1.5


class _Cells(html.parser.HTMLParser):
    """Each <tr>'s cell texts, the caption, and the tags seen."""

    def __init__(self, markup):
        super().__init__()
        self.rows, self.caption, self.tags, self._in = [], "", [], None
        self.feed(markup)

    def handle_starttag(self, tag, attributes):
        self.tags.append((tag, dict(attributes)))
        if tag == "tr":
            self.rows.append([])
        elif tag in ("td", "th", "caption"):
            self._in = tag
            if tag != "caption":
                self.rows[-1].append("")

    def handle_endtag(self, tag):
        if tag in ("td", "th", "caption"):
            self._in = None

    def handle_data(self, data):
        if self._in == "caption":
            self.caption += data
        elif self._in:
            self.rows[-1][-1] += data


def ladder_lines(path, *options):
    """The tool's --explain ladder, the lines after the two ratio lines up to its steps, as
    cells: the label, lead, follow, both channels, and a rung's unsolved coefficients."""
    lines = run_tool("--explain", *options, path).stdout.splitlines()[2:]
    lines = lines[:[line.startswith("Steps") for line in lines].index(True)]
    return [["Bits per value", "lead", "follow", "both", ""]] + [
        [line[:38].rstrip(), line[38:50].strip(), line[50:62].strip(), line[62:74].strip(),
         line[74:].strip()] for line in lines[1:]]


def test_jupyter_shows_a_result_and_its_ladder_as_the_tool_prints_them(tmp_path):
    path = tmp_path / "<b>take<i> & co.wav"
    write_wav(path, noise_frames(20000, seed=9), rate=8000)
    result = stereo_ratio.measure_file(path, explain=True, timeline=True)
    page = _Cells(result._repr_html_())
    assert page.caption == (f"{path}: 20000 frames; 2.500 s at 8000 Hz; WAV, 16-bit PCM: ok")
    assert "<b>" not in result._repr_html_()  # the name is text, never markup
    assert [tag for tag, _ in page.tags if tag == "table"] == ["table"]
    assert page.rows[:3] == [["", "lead", "follow"],
                             ["ratio", *(corpus_table.six_decimals(c.ratio) for c in (
                                 result.lead, result.follow))],
                             ["bits per value", *(corpus_table.six_decimals(c.bits_per_value)
                                                  for c in (result.lead, result.follow))]]
    # The ladder is the tool's, cell for cell ("-" where a rung has no figure).
    assert page.rows[-10:] == ladder_lines(path, "--segment=0")
    assert _Cells(result.explanation._repr_html_()).rows == ladder_lines(path, "--segment=0")
    plain = stereo_ratio.measure_file(path, explain=True)
    assert _Cells(plain.explanation._repr_html_()).rows == ladder_lines(path)
    assert _Cells(plain.explanation._repr_html_()).rows[5][1:] == ["-", "-", "-", ""]
    assert _Cells(plain.explanation._repr_html_()).rows[6][1:] == ["-", "-", "-", ""]
    # A channel cut short says so; a result without a ladder has none.
    write_raw(tmp_path / "cut.raw", quiet_with_a_loud_start())
    cut = _Cells(stereo_ratio.measure_file(tmp_path / "cut.raw")._repr_html_())
    assert cut.caption.endswith(": cut") and "Bits per value" not in sum(cut.rows, [])
    assert any(row[0].startswith("lead channel could not be coded past index 5")
               for row in cut.rows)
    # The plain reprs are short: no segment's figures, no array.
    for text in (repr(result.explanation), repr(result.timeline), repr(result.timeline.lead)):
        assert len(text) < 400 and "array" not in text, text
    assert repr(result.timeline) == "Timeline(segment_frames=8000, sample_rate=8000, segments=3)"
    assert repr(result.explanation).startswith(
        "Explanation(per_segment=True, segments=3, lead=ChannelExplanation(R0=")


def test_a_timeline_and_a_ladder_become_the_tools_tables_in_one_call(tmp_path):
    path = tmp_path / "take.wav"
    frames = noise_frames(9000, seed=3)
    frames[:2000] = 0  # a silent start: -inf levels and NaN figures
    write_wav(path, frames, rate=8000)
    result = stereo_ratio.measure_file(path, explain=True, timeline=True, segment_frames=1500)
    table = result.timeline.to_frame(result.explanation)
    run_tool("--explain", "--segment=1500", f"--timeline={tmp_path / 'timeline.tsv'}", path)
    lines = without_provenance((tmp_path / "timeline.tsv").read_text()).splitlines()
    header = lines[0].split("\t")
    assert list(table.columns) == header[1:]
    assert len(table) == len(lines) - 1 == 12
    for values, line in zip(table.itertuples(index=False, name=None), lines[1:]):
        fields = line.split("\t")[1:]
        for value, field in zip(values, fields):
            if isinstance(value, str):
                assert value == field
            elif not math.isfinite(value):  # the file writes no figure as an empty field
                assert field == ""
            else:
                assert value == (float(field) if "." in field or "e" in field else int(field))
    assert table.loc[0, "rms_dbfs"] == -math.inf
    assert list(result.timeline.to_frame().columns) == header[1:13]
    # The ladder, one row per line of the tool's, to the bit.
    ladder = result.explanation.to_frame()
    assert [[label, *(corpus_table.six_decimals(v) if math.isfinite(v) else "-" for v in row)]
            for label, row in zip(ladder.index, ladder[["lead_bits_per_value",
                                                        "follow_bits_per_value",
                                                        "both_bits_per_value"]].values)] == \
        [line[:4] for line in ladder_lines(path, "--segment=1500")[1:]]
    document = json.loads(run_tool("--analyze", "--explain", "--segment=1500", path).stdout)
    rungs = document["explain"]["follow"]["rungs"]
    assert list(ladder["follow_unsolved"][:6]) == [rung["unsolved"] for rung in rungs]
    assert list(ladder["follow_coefficient_bits"][:6]) == [rung["coefficient_bits"]
                                                           for rung in rungs]
    assert ladder["follow_unsolved"].iloc[6] == rungs[4]["unsolved"]  # R4's residuals
    assert ladder["follow_unsolved"][7:].isna().all()


def test_a_notebook_shows_the_html_table():
    nbformat = pytest.importorskip("nbformat")
    nbclient = pytest.importorskip("nbclient")
    pytest.importorskip("ipykernel")
    notebook = nbformat.v4.new_notebook()
    notebook.cells = [nbformat.v4.new_code_cell(
        "import stereo_ratio\n"
        f"stereo_ratio.measure_file({str(SOURCE_DIR / 'examples' / 'demo.raw')!r}, explain=True)")]
    nbclient.NotebookClient(notebook, timeout=120, kernel_name="python3").execute()
    output, = notebook.cells[0].outputs
    assert output["output_type"] == "execute_result"
    page = _Cells(output["data"]["text/html"])
    assert page.rows[1] == ["ratio", "0.488095", "0.472475"]
    assert page.rows[-1] == ["R3 entropy", "7.718141", "7.466644", "7.592392", ""]
    assert output["data"]["text/plain"].startswith("Result(frames=132300")


def test_a_cluster_that_loses_a_worker_mid_run_gives_the_tools_table(corpus, tmp_path,
                                                                    monkeypatch):
    dask_or_skip()
    folder, paths = corpus
    monkeypatch.chdir(folder)
    # Forty files more, each a fraction of a second of work, so that a worker dies mid-run.
    (folder / "many").mkdir(exist_ok=True)
    for index in range(40):
        write_wav(folder / "many" / f"{index:02d}.wav", noise_frames(60000, seed=index))
    corpus_paths = paths + [f"many/{index:02d}.wav" for index in range(40)]
    rows, tsv = tool_rows(folder, corpus_paths, ["--explain"])
    with DaskCluster(tmp_path, workers=2) as cluster:
        client, pids = cluster.client()
        with client:
            # Ten rows in, a worker running a task dies: its tasks must run again on the other.
            kill_a_busy_worker = busy_worker_killer(client, pids, 10)
            frame = stereo_ratio.measure_many(corpus_paths, client=client, explain=True,
                                              progress=kill_a_busy_worker)
            killed = kill_a_busy_worker.killed
            assert killed and list(client.nthreads()) != killed  # one worker fewer
            assert len(client.nthreads()) == 1
            assert_is_the_tools_table(frame, corpus_paths, [dict(row) for row in rows], tsv)
            # Bytes sent to the workers, none read by them: the same table (a file that is not
            # a regular file is measured here, as the tool would).
            sent = stereo_ratio.measure_many(corpus_paths, client=client, explain=True,
                                             send_bytes=True, progress=False)
            pd.testing.assert_frame_equal(sent, frame)
            # The first failure in the order given, as here.
            with pytest.raises(ValueError, match="three.wav: 3 channels"):
                stereo_ratio.measure_many(corpus_paths, client=client, errors="raise",
                                          progress=False)
