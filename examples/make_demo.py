#!/usr/bin/env python3
"""Writes demo.raw: three seconds of music-like stereo in stereo-ratio's input format.

A 64000-byte header (zeros), then 44100 * 3 frames of two signed 16-bit
little-endian values: the follow channel first, the lead channel second.
The two channels play the same decaying chord, mixed with different weights
and a small delay, over independent low-level noise: correlated, as real
stereo is. Deterministic: the same bytes on every run.

    python3 examples/make_demo.py examples/demo.raw
"""
import math
import random
import struct
import sys

RATE = 44100
SECONDS = 3
HEADER_BYTES = 64000


def main(path):
    rng = random.Random(20261213)
    notes = [(220.0, 0.9), (277.18, 0.6), (329.63, 0.5), (440.0, 0.3), (659.26, 0.15)]
    frames = bytearray(b"\0" * HEADER_BYTES)
    for i in range(RATE * SECONDS):
        t = i / RATE
        beat = t % 0.75  # a new attack every 0.75 s
        envelope = math.exp(-3.0 * beat) * min(1.0, beat * 200.0)
        chord = sum(a * math.sin(2 * math.pi * f * t) for f, a in notes)
        delayed = sum(a * math.sin(2 * math.pi * f * (t - 0.0004)) for f, a in notes)
        lead = 5000.0 * envelope * chord + rng.gauss(0.0, 40.0)
        follow = 3500.0 * envelope * delayed + 1200.0 * envelope * chord + rng.gauss(0.0, 40.0)
        clip = lambda v: max(-32768, min(32767, int(round(v))))
        frames += struct.pack("<hh", clip(follow), clip(lead))
    with open(path, "wb") as out:
        out.write(frames)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "demo.raw")
