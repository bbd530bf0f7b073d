#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus: short valid recordings, frames only.

Each seed is what follows the 64000-byte header: frames of two signed 16-bit
little-endian values, follow channel first. Short recordings (2 to 60 frames)
are where the least-squares systems are singular and the coefficients can be
huge, so that is where the seeds sit. Deterministic: the same bytes every run.

    python3 fuzz/make_corpus.py fuzz/corpus
"""
import math
import os
import random
import struct
import sys


def frames_bytes(frames):
    return b"".join(struct.pack("<hh", follow, lead) for lead, follow in frames)


def clip(v):
    return max(-32768, min(32767, int(v)))


def main(directory):
    rng = random.Random(4)
    seeds = {}
    for n in (2, 3, 5, 6, 22, 23, 24, 31, 32, 33, 40, 55, 56, 57, 60):
        seeds[f"noise200_n{n:02d}"] = [(rng.randint(-200, 200), rng.randint(-200, 200))
                                       for _ in range(n)]
    for n in (33, 45, 60):
        seeds[f"noise_loud_n{n:02d}"] = [(rng.randint(-32768, 32767), rng.randint(-32768, 32767))
                                         for _ in range(n)]
        seeds[f"sine_n{n:02d}"] = [(clip(9000 * math.sin(i / 3.0)),
                                    clip(7000 * math.sin(i / 3.0 + 0.4))) for i in range(n)]
    seeds["silence_n40"] = [(0, 0)] * 40
    seeds["lead_silent_n50"] = [(0, rng.randint(-3000, 3000)) for _ in range(50)]
    seeds["extremes_n48"] = [(-32768 if i % 3 else 32767, 32767 if i % 2 else -32768)
                             for i in range(48)]
    quiet_loud_start = [(rng.randint(-2, 2), rng.randint(-2, 2)) for _ in range(60)]
    quiet_loud_start[5] = (30000, 0)  # a loud sample the model never counted
    seeds["quiet_loud_start_n60"] = quiet_loud_start

    os.makedirs(directory, exist_ok=True)
    for name, frames in seeds.items():
        extra = b"\x7f" if name.startswith("sine") else b""  # trailing byte, ignored
        with open(os.path.join(directory, name), "wb") as f:
            f.write(frames_bytes(frames) + extra)


if __name__ == "__main__":
    main(sys.argv[1])
