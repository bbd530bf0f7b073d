"""Helpers for the Python module's tests: recordings on disk, the tool and its text.

ctest runs these with PYTHONPATH at the built module, SR_SOURCE_DIR at the source tree and
SR_TOOL at the built tool.
"""
import os
import pathlib
import struct
import subprocess
import sys
import wave
from decimal import ROUND_HALF_UP, Decimal

import numpy as np
import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("SR_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
VECTORS_DIR = SOURCE_DIR / "tests" / "vectors"
HEADER_BYTES = 64000


def vector_names():
    return sorted(path.stem for path in VECTORS_DIR.glob("*.raw"))


def read_raw_frames(path):
    """The whole frames after the header, as an (n, 2) int16 array (follow, lead)."""
    data = pathlib.Path(path).read_bytes()
    frames = (len(data) - HEADER_BYTES) // 4
    return np.frombuffer(data, dtype="<i2", count=2 * frames, offset=HEADER_BYTES).reshape(frames, 2)


def write_raw(path, frames):
    with open(path, "wb") as out:
        out.write(bytes(HEADER_BYTES))
        out.write(np.asarray(frames, dtype="<i2").tobytes())


def write_wav(path, frames, rate=44100, sample_width=2):
    """frames: (n, channels) ints; written with the standard library's wave module."""
    frames = np.asarray(frames)
    with wave.open(str(path), "wb") as out:
        out.setnchannels(frames.shape[1])
        out.setsampwidth(sample_width)
        out.setframerate(rate)
        out.writeframes(frames.astype({1: "u1", 2: "<i2", 4: "<i4"}[sample_width]).tobytes())


def read_wav_frames(path):
    """A 16-bit WAV file's frames as an (n, channels) int16 array."""
    with wave.open(str(path), "rb") as wav:
        data = wav.readframes(wav.getnframes())
        return np.frombuffer(data, dtype="<i2").reshape(-1, wav.getnchannels())


def write_float_wav(path, frames, rate=44100):
    """frames: an (n, channels) float32 or float64 array, written as IEEE float samples."""
    frames = np.asarray(frames)
    data = frames.astype("<f" + str(frames.dtype.itemsize)).tobytes()
    channels, width = frames.shape[1], frames.dtype.itemsize
    fmt = struct.pack("<HHIIHHH", 3, channels, rate, rate * channels * width, channels * width,
                      8 * width, 0)  # WAVE_FORMAT_IEEE_FLOAT, no extra bytes
    fact = struct.pack("<I", frames.shape[0])
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"fact" +
            struct.pack("<I", len(fact)) + fact + b"data" + struct.pack("<I", len(data)) + data)
    pathlib.Path(path).write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def ratio_text(ratio):
    """Six decimals, a value exactly halfway rounded up, from the exact binary value."""
    return format(Decimal(ratio).quantize(Decimal("0.000001"), rounding=ROUND_HALF_UP), "f")


def ratio_lines(result):
    return "".join(f"Compression ratio  {ratio_text(channel.ratio)}\n"
                   for channel in (result.lead, result.follow))


def noise_frames(count, amplitude=3000, seed=7):
    """Two correlated channels of noise: follow half the lead plus its own noise."""
    rng = np.random.default_rng(seed)
    lead = rng.integers(-amplitude, amplitude, count)
    follow = lead // 2 + rng.integers(-amplitude // 4, amplitude // 4, count)
    return np.stack([follow, lead], axis=1).astype(np.int16)


def quiet_with_a_loud_start():
    """Quiet frames but for one loud lead sample at index 5: the lead channel's coding is cut."""
    frames = np.random.default_rng(11).integers(-2, 3, size=(60, 2))
    frames[5, 1] = 30000
    return frames


def tool_environment():
    """The environment for the tool: a sanitizer runtime preloaded into Python stays out."""
    return {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}


def run_tool(*args, text=True, stdin=None, cwd=None, preexec_fn=None):
    tool = os.environ.get("SR_TOOL")
    if not tool:
        pytest.skip("SR_TOOL (the built stereo-ratio) is not set")
    return subprocess.run([tool, *map(os.fsencode, args)], capture_output=True, text=text,
                          stdin=stdin, env=tool_environment(), check=False, cwd=cwd,
                          preexec_fn=preexec_fn)


def run_module(*args, text=True, stdin=None, preexec_fn=None):
    """python3 -m stereo_ratio ARGS, with the module under test."""
    return subprocess.run([sys.executable, "-m", "stereo_ratio", *map(os.fsencode, args)],
                          capture_output=True, text=text, stdin=stdin, check=False,
                          preexec_fn=preexec_fn)


def without_provenance(text):
    """A table's text (str or bytes) without its first line when that says what made the table
    (a TSV or CSV comment, JSON Lines' provenance record)."""
    starts = ("# stereo-ratio ", '{"provenance":')
    if isinstance(text, bytes):
        starts = tuple(start.encode() for start in starts)
    if not text.startswith(starts):
        return text
    end = text.find(b"\n" if isinstance(text, bytes) else "\n")
    return text[end + 1:] if end >= 0 else text[:0]


def dask_or_skip():
    """distributed, with dask-scheduler and dask-worker on PATH; else the test is skipped."""
    distributed = pytest.importorskip("distributed")
    for name in ("dask-scheduler", "dask-worker"):
        if not any(os.access(os.path.join(folder, name), os.X_OK)
                   for folder in os.environ["PATH"].split(os.pathsep)):
            pytest.skip("dask-scheduler and dask-worker (Debian: python3-distributed)")
    return distributed


class DaskCluster:
    """A Dask cluster as one is started by hand: dask-scheduler and dask-worker processes on the
    loopback address, on ports the system chose, each worker with one thread and no nanny (a
    worker killed stays dead). Its scheduler file is `file`; the processes run in folder, as on
    other machines (a relative path means nothing there)."""

    def __init__(self, folder, workers):
        self.file = pathlib.Path(folder) / "scheduler.json"
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=folder)
        self.scheduler = subprocess.Popen(
            ["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
             "--scheduler-file", str(self.file)], **quiet)
        self.workers = [subprocess.Popen(
            ["dask-worker", "--scheduler-file", str(self.file), "--host", "127.0.0.1",
             "--nthreads", "1", "--no-nanny", "--no-dashboard", "--death-timeout", "60"],
            **quiet) for _ in range(workers)]

    def client(self):
        """A client of the cluster once every worker has joined, and each worker's pid by its
        address."""
        import time
        from distributed import Client
        for _ in range(1200):
            if self.file.exists():
                break
            time.sleep(0.05)
        client = Client(scheduler_file=str(self.file), timeout=60)
        client.wait_for_workers(len(self.workers), timeout=60)
        pids = client.run(os.getpid)
        assert sorted(pids.values()) == sorted(worker.pid for worker in self.workers)
        return client, pids

    def stop(self):
        for process in self.workers + [self.scheduler]:
            process.kill()
            process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop()


def busy_worker_killer(client, pids, at):
    """A progress callable for measure_many that, once `at` files are done, SIGKILLs a worker
    running a task (the scheduler had given each of them more: its tasks must run again on the
    others); `killed` holds its address."""
    import signal

    def kill(done, total):
        if done == at and not kill.killed:
            busy = [address for address, keys in client.processing().items() if keys]
            address = (busy or list(pids))[0]
            os.kill(pids[address], signal.SIGKILL)
            kill.killed.append(address)
    kill.killed = []
    return kill
