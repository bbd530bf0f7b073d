#!/usr/bin/env python3
"""Measuring from memory against measuring from a file, through the Python module.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--seconds 300] [--rounds 7]

Makes a music-like stereo recording (a decaying chord in both channels, mixed differently, over
independent noise), writes it as a raw file in the temporary folder, and then measures it in
turns, round after round: stereo_ratio.measure on the (n, 2) int16 array (read in place),
stereo_ratio.measure on its two channels as separate arrays, and stereo_ratio.measure_file on
the raw file (the page cache holds it after the first round). Taking the programs in turn
spreads the machine's noise over all of them. Prints each one's best and median time per
frame and the ratio of each to the file's: at most 1 means memory costs no more than a file.
All three must give the same figures, which is checked.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

import numpy as np

import stereo_ratio

RATE = 44100
HEADER_BYTES = 64000


def make_frames(seconds, seed=20261213):
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * RATE)) / RATE
    beat = t % 0.75  # a new attack every 0.75 s
    envelope = np.exp(-3.0 * beat) * np.minimum(1.0, beat * 200.0)
    notes = [(220.0, 0.9), (277.18, 0.6), (329.63, 0.5), (440.0, 0.3), (659.26, 0.15)]
    chord = sum(a * np.sin(2 * np.pi * f * t) for f, a in notes)
    delayed = sum(a * np.sin(2 * np.pi * f * (t - 0.0004)) for f, a in notes)
    lead = 5000.0 * envelope * chord + rng.normal(0.0, 40.0, t.size)
    follow = 3500.0 * envelope * delayed + 1200.0 * envelope * chord + rng.normal(0.0, 40.0, t.size)
    frames = np.stack([follow, lead], axis=1)
    return np.clip(np.rint(frames), -32768, 32767).astype(np.int16)


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--seconds", type=float, default=300.0,
                        help="length of the recording at 44.1 kHz (default 300)")
    parser.add_argument("--rounds", type=int, default=7, help="rounds of all three (default 7)")
    arguments = parser.parse_args()

    frames = make_frames(arguments.seconds)
    follow, lead = frames[:, 0].copy(), frames[:, 1].copy()
    programs = {
        "measure(frames)": lambda path: stereo_ratio.measure(frames),
        "measure(follow, lead)": lambda path: stereo_ratio.measure(follow, lead),
        "measure_file(raw file)": lambda path: stereo_ratio.measure_file(path),
    }
    times = {name: [] for name in programs}
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "bench.raw")
        with open(path, "wb") as out:
            out.write(bytes(HEADER_BYTES))
            out.write(frames.astype("<i2").tobytes())
        reference = None
        for _ in range(arguments.rounds):
            for name, program in programs.items():
                started = time.perf_counter()
                result = program(path)
                times[name].append(time.perf_counter() - started)
                figures = result.to_dict()
                del figures["input"]
                if reference is None:
                    reference = figures
                elif figures != reference:
                    sys.exit(f"{name} gave other figures than the first program")

    count = len(frames)
    print(f"stereo_ratio {stereo_ratio.__version__}: {count} frames ({arguments.seconds:g} s at "
          f"44.1 kHz), {arguments.rounds} rounds taken in turn; ratios "
          f"{reference['lead']['ratio']:.6f} {reference['follow']['ratio']:.6f}")
    file_best = min(times["measure_file(raw file)"])
    file_median = statistics.median(times["measure_file(raw file)"])
    print(f"{'program':24} {'best ns/frame':>14} {'median ns/frame':>16} {'best/file':>10} "
          f"{'median/file':>12}")
    for name, seconds in times.items():
        best, median = min(seconds), statistics.median(seconds)
        print(f"{name:24} {best / count * 1e9:14.1f} {median / count * 1e9:16.1f} "
              f"{best / file_best:10.3f} {median / file_median:12.3f}")


if __name__ == "__main__":
    main()
