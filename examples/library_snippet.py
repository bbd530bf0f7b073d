"""The README's Python example: a file, frames in memory, several files at once, an error.

    PYTHONPATH=build/python /usr/bin/python3 examples/library_snippet.py   (from the source tree)
"""
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import stereo_ratio

# A file: an audio file (WAV, FLAC, AIFF, ...) by its content, anything else in the raw layout.
result = stereo_ratio.measure_file("examples/demo.raw")
print(result.frames, result.lead.ratio, result.follow.ratio)

# Frames in memory: an (n, 2) int16 array, column 0 the follow channel, column 1 the lead
# channel, as in a file. A C-contiguous array is read in place, not copied.
frames = np.fromfile("examples/demo.raw", dtype="<i2", offset=64000).reshape(-1, 2)
swapped = stereo_ratio.measure(frames, swap=True)
print(swapped.lead.ratio, swapped.follow.ratio, swapped.lead.verified)

# The GIL is released while measuring, so threads measure several files at once.
with ThreadPoolExecutor() as pool:
    results = list(pool.map(stereo_ratio.measure_file, ["examples/demo.raw"] * 4))
print(all(r.to_dict() == result.to_dict() for r in results))

# Problems raise OSError, ValueError or MemoryError with the tool's message.
try:
    stereo_ratio.measure_file("examples/missing.wav")
except OSError as error:
    print(error)
