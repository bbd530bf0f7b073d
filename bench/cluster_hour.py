#!/usr/bin/env python3
"""What a corpus costs on a Dask cluster: measure_many(client=...) against the tool's -j.

    PYTHONPATH=build/python /usr/bin/python3 bench/cluster_hour.py [--workers N] [--rounds R]
        (--split RAW PARTS | FILE...)

Starts a cluster as one is started by hand (dask-scheduler and N dask-worker processes with one
thread each, on the loopback address, on ports the system chose), then, round after round,
measures the files three ways, in turn: stereo_ratio.measure_many on the cluster with paths
(the workers open the files), the same with send_bytes=True (the files read here and sent), and
the tool itself with -j N -f tsv. Prints each way's median wall-clock time, its ratio to the
tool's, and the cluster's cost of one hour of audio in worker-seconds (N workers x the median
time / the hours measured); checks that the cluster's table is the tool's. --split cuts one raw
recording (64000-byte header) into PARTS raw files in a temporary folder first, e.g. the
benchmarks' hour of music (bench/make_material.sh band_60min) into 12 files of 5 minutes.
The machine is shared: compare the ratios, and say nproc with every figure.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import stereo_ratio

HEADER = 64000


def split(raw, parts, folder):
    size = os.path.getsize(raw)
    frames = (size - HEADER) // 4
    paths = []
    with open(raw, "rb") as source:
        for part in range(parts):
            start, end = frames * part // parts, frames * (part + 1) // parts
            source.seek(HEADER + 4 * start)
            path = os.path.join(folder, f"part{part:03d}.raw")
            with open(path, "wb") as out:
                out.write(bytes(HEADER))
                out.write(source.read(4 * (end - start)))
            paths.append(path)
    return paths


def start_cluster(folder, workers):
    scheduler_file = os.path.join(folder, "scheduler.json")
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes = [subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", "0",
                                   "--no-dashboard", "--scheduler-file", scheduler_file], **quiet)]
    processes += [subprocess.Popen(["dask-worker", "--scheduler-file", scheduler_file, "--host",
                                    "127.0.0.1", "--nthreads", "1", "--no-nanny",
                                    "--no-dashboard"], **quiet) for _ in range(workers)]
    while not os.path.exists(scheduler_file):
        time.sleep(0.05)
    return scheduler_file, processes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--split", nargs=2, metavar=("RAW", "PARTS"))
    parser.add_argument("--tool", default="build/stereo-ratio")
    parser.add_argument("files", nargs="*")
    arguments = parser.parse_args()
    from distributed import Client
    with tempfile.TemporaryDirectory() as folder:
        paths = (split(arguments.split[0], int(arguments.split[1]), folder) if arguments.split
                 else arguments.files)
        scheduler_file, processes = start_cluster(folder, arguments.workers)
        try:
            with Client(scheduler_file=scheduler_file) as client:
                client.wait_for_workers(arguments.workers, timeout=60)
                times = {"cluster, paths": [], "cluster, bytes sent": [], "tool -j": []}
                frame = None
                for _ in range(arguments.rounds):
                    started = time.perf_counter()
                    frame = stereo_ratio.measure_many(paths, client=client, progress=False)
                    times["cluster, paths"].append(time.perf_counter() - started)
                    started = time.perf_counter()
                    stereo_ratio.measure_many(paths, client=client, send_bytes=True,
                                              progress=False)
                    times["cluster, bytes sent"].append(time.perf_counter() - started)
                    started = time.perf_counter()
                    tool = subprocess.run([arguments.tool, f"-j{arguments.workers}", "-f", "jsonl",
                                           *paths], capture_output=True, text=True, check=False)
                    times["tool -j"].append(time.perf_counter() - started)
        finally:
            for process in processes:
                process.kill()
                process.wait()
        rows = [json.loads(line) for line in tool.stdout.splitlines()]
        assert list(frame["lead_ratio"]) == [row["lead_ratio"] for row in rows]
        hours = sum(row["frames"] for row in rows) / 44100 / 3600
        tool_median = statistics.median(times["tool -j"])
        print(f"nproc {os.cpu_count()}, {arguments.workers} workers x 1 thread, {len(paths)} "
              f"files, {hours:.3f} h of audio at 44.1 kHz, {arguments.rounds} rounds")
        for way, seconds in times.items():
            median = statistics.median(seconds)
            print(f"{way:20s} median {median:7.2f} s  ({median / tool_median:.2f}x the tool's); "
                  f"{arguments.workers * median / hours:6.1f} worker-seconds per hour of audio")


if __name__ == "__main__":
    sys.exit(main())
