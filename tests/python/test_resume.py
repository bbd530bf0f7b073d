"""A corpus that resumes: 200 files (good, damaged, the same audio in two containers) measured
into a table by the tool, killed twice at random points and resumed, give the table one
uninterrupted run gives, byte for byte; the twins' keys match and a FLAC file's key is its own
signature; the summary's totals are sums over the rows; measure_many completes the same table,
here and on a Dask cluster whose client and one of whose workers are killed mid-run."""
import os
import random
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import stereo_ratio
from support import (DaskCluster, busy_worker_killer, dask_or_skip, noise_frames,
                     tool_environment, without_provenance, write_wav)

pd = pytest.importorskip("pandas")


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """200 files in four folders: WAV files with a FLAC twin each (the same samples, flac's
    signature in it), a damaged copy of some, and a few that are no recording."""
    if shutil.which("flac") is None:
        pytest.skip("flac (Debian: flac) makes the FLAC twins")
    folder = tmp_path_factory.mktemp("corpus200")
    paths = []
    for index in range(80):
        group = folder / f"genre{index % 4}"
        group.mkdir(exist_ok=True)
        wav = group / f"take{index:03d}.wav"
        write_wav(wav, noise_frames(6000 + 37 * index, seed=index))
        subprocess.run(["flac", "-s", "-f", "-o", str(wav.with_suffix(".flac")), str(wav)],
                       check=True)
        paths += [wav, wav.with_suffix(".flac")]
    for index in range(30):  # damaged: cut short, or a FLAC file with a byte changed
        source = folder / f"genre{index % 4}" / f"take{index:03d}"
        if index % 2:
            data = source.with_suffix(".wav").read_bytes()
            target = source.with_name(source.name + "-cut.wav")
            target.write_bytes(data[:len(data) // 2])
        else:
            data = bytearray(source.with_suffix(".flac").read_bytes())
            data[len(data) // 2] ^= 0x55
            target = source.with_name(source.name + "-damaged.flac")
            target.write_bytes(bytes(data))
        paths.append(target)
    for index in range(10):
        target = folder / f"genre{index % 4}" / f"notes{index}.txt.raw"
        target.write_bytes(b"not a recording\n" * (index + 1))
        paths.append(target)
    assert len(paths) == 200
    return folder, [os.path.relpath(path, folder) for path in paths]


def tool(folder, *args):
    return subprocess.run([os.environ["SR_TOOL"], *args], capture_output=True,
                          env=tool_environment(), cwd=folder, check=False)


def test_a_corpus_killed_twice_and_resumed_gives_the_table_of_one_run(corpus):
    folder, paths = corpus
    common = ["-j2", "--threads=1", "-f", "tsv"]
    started = time.monotonic()
    whole = tool(folder, *common, "--resume=whole.tsv", *paths)
    whole_seconds = time.monotonic() - started
    assert whole.returncode == 1  # damaged files among them
    table = (folder / "whole.tsv").read_bytes()
    # The same rows as the tool prints, after the line that says what made them.
    assert table == tool(folder, *common, *paths).stdout
    assert table.startswith(b"# stereo-ratio " + stereo_ratio.__version__.encode())

    # Killed twice, at random points of a run, then resumed to the end.
    rng = random.Random(35)
    resumed = folder / "resumed.tsv"
    sizes = []
    for _ in range(2):
        run = subprocess.Popen([os.environ["SR_TOOL"], *common, f"--resume={resumed}", *paths],
                               env=tool_environment(), cwd=folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0.1, 0.9) * whole_seconds)
        run.send_signal(signal.SIGKILL)
        run.wait()
        sizes.append(resumed.stat().st_size if resumed.exists() else 0)
    started = time.monotonic()
    last = tool(folder, *common, f"--resume={resumed}", *paths)
    resumed_seconds = time.monotonic() - started
    assert last.returncode == whole.returncode
    assert resumed.read_bytes() == table
    print(f"200 files: one run {whole_seconds:.2f} s, the resumed run {resumed_seconds:.2f} s "
          f"after kills at {sizes} bytes, nproc {os.cpu_count()}")

    # Twins have one key; a FLAC file's key is its own signature; every column as documented.
    frame = pd.read_csv(folder / "whole.tsv", sep="\t", skiprows=1, keep_default_na=False,
                        dtype=str)
    rows = frame.set_index("file")
    for path in paths[:160:2]:
        twin = path[:-len(".wav")] + ".flac"
        assert rows.loc[path, "audio_md5"] == rows.loc[twin, "audio_md5"] != ""
        assert rows.loc[path, "lead_ratio"] == rows.loc[twin, "lead_ratio"]
    for path in paths[1:160:40]:
        signature = subprocess.run(["metaflac", "--show-md5sum", path], cwd=folder,
                                   capture_output=True, text=True, check=True).stdout.strip()
        assert rows.loc[path, "audio_md5"] == signature
    assert (frame["status"] == "error").sum() == 40

    # The summary's totals are sums over the rows: the whole, and per folder.
    summary = tool(folder, "-f", "tsv", "--resume=whole.tsv", "--summary", *paths)
    assert summary.returncode == whole.returncode
    lines = without_provenance(summary.stdout).decode().splitlines()
    total = dict(zip(lines[0].split("\t"), lines[1].split("\t")))
    ok = frame[frame["status"] == "ok"]
    assert int(total["files"]) == 200 and int(total["ok"]) == len(ok) == 160
    assert int(total["frames"]) == ok["frames"].astype(int).sum()
    for channel in ("lead", "follow"):
        coded = ok[f"{channel}_stream_bytes"].astype(int).sum()
        assert int(total[f"{channel}_stream_bytes"]) == coded
        assert float(total[f"{channel}_ratio_by_bytes"]) == pytest.approx(
            coded / (2 * int(total["frames"])), abs=5e-7)
    by_folder = tool(folder, "-f", "csv", "--resume=whole.tsv", "--format=tsv", "--summary",
                     "--group-by=folder", *paths)
    groups = without_provenance(by_folder.stdout).decode().splitlines()
    assert [line.split("\t")[0] for line in groups[1:]] == [f"genre{k}" for k in range(4)]
    assert sum(int(line.split("\t")[1]) for line in groups[1:]) == 200
    # Python's summary of the tool's table is the tool's, figure for figure.
    python = stereo_ratio.summarize(pd.read_csv(folder / "whole.tsv", sep="\t", comment="#",
                                                keep_default_na=True))
    for column, text in total.items():
        value = python[column][0]
        assert (text == "" and pd.isna(value)) or float(text) == pytest.approx(float(value),
                                                                              abs=5e-7), column


def test_measure_many_completes_the_tools_table_and_skips_what_is_done(corpus, monkeypatch):
    folder, paths = corpus
    monkeypatch.chdir(folder)
    tool_table = tool(folder, "-f", "jsonl", *paths).stdout
    table = folder / "many.jsonl"
    # Half of it first, as a run stopped midway leaves it: the rest is measured, appended.
    half = stereo_ratio.measure_many(paths[:100], resume=table, progress=False)
    assert len(half) == 100
    measured = []
    frame = stereo_ratio.measure_many(paths, resume=table, jobs=3,
                                      progress=lambda done, total: measured.append(total))
    assert set(measured) == {100}  # the first half is done
    assert table.read_bytes() == tool_table
    assert frame.attrs["provenance"].startswith("# stereo-ratio ")
    # The same table again: nothing left to measure but the files that failed.
    again = stereo_ratio.measure_many(paths, resume=table, resume_check=True,
                                      progress=lambda done, total: measured.append(total))
    assert measured[-1] == 40
    pd.testing.assert_frame_equal(again, frame)
    # Another option is another table: refused, the table kept.
    with pytest.raises(stereo_ratio.TableMismatch, match=r"this run is .*--explain"):
        stereo_ratio.measure_many(paths, resume=table, explain=True, progress=False)
    assert table.read_bytes() == tool_table


# The client's process, measuring into a table on the cluster, SIGKILLs itself once the table
# holds the rows of argv[2] files (the progress callback runs after each row is appended).
_KILLED_CLIENT = textwrap.dedent("""
    import os, signal, sys
    from distributed import Client
    import stereo_ratio
    def progress(done, total):
        if done == int(sys.argv[2]):
            os.kill(os.getpid(), signal.SIGKILL)
    with Client(scheduler_file=sys.argv[1], timeout=60) as client:
        stereo_ratio.measure_many(sys.argv[4:], client=client, resume=sys.argv[3],
                                  progress=progress)
""")


def test_a_cluster_run_killed_and_resumed_gives_the_table_of_one_run(corpus, tmp_path,
                                                                     monkeypatch):
    # On a scheduler and two workers started by hand: the client's process killed mid-run, then
    # the run resumed while one of the workers is killed; the table is then the tool's, byte
    # for byte, as one uninterrupted run writes it.
    dask_or_skip()
    folder, paths = corpus
    monkeypatch.chdir(folder)
    want = tool(folder, "-f", "tsv", *paths).stdout
    table = folder / "cluster.tsv"
    stop_after = random.Random(35).randint(20, 120)
    with DaskCluster(tmp_path, workers=2) as cluster:
        started = time.monotonic()
        killed = subprocess.run([sys.executable, "-c", _KILLED_CLIENT, str(cluster.file),
                                 str(stop_after), str(table), *paths], cwd=folder, check=False)
        killed_seconds = time.monotonic() - started
        assert killed.returncode == -signal.SIGKILL
        lines = without_provenance(table.read_bytes()).splitlines()
        assert len(lines) == 1 + stop_after  # the header, then the rows appended before it died
        client, pids = cluster.client()
        with client:
            kill_a_busy_worker = busy_worker_killer(client, pids, 10)
            started = time.monotonic()
            frame = stereo_ratio.measure_many(paths, client=client, resume=table,
                                              progress=kill_a_busy_worker)
            resumed_seconds = time.monotonic() - started
            assert kill_a_busy_worker.killed and len(client.nthreads()) == 1
    assert table.read_bytes() == want
    assert list(frame["file"]) == paths
    rows = pd.read_csv(table, sep="\t", comment="#", keep_default_na=False, dtype=str)
    assert list(frame["audio_md5"].fillna("")) == list(rows["audio_md5"])
    print(f"200 files on 2 workers: the client killed after {stop_after} rows at "
          f"{killed_seconds:.2f} s, the rest resumed with a worker killed in "
          f"{resumed_seconds:.2f} s, nproc {os.cpu_count()}")
