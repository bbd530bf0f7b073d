"""The README's Python example: a file, samples in memory, several files at once, an error.

    PYTHONPATH=build/python /usr/bin/python3 examples/library_snippet.py   (from the source tree)
"""
import pickle
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import stereo_ratio

# A file: an audio file (WAV, FLAC, AIFF, ...) by its content, anything else in the raw layout.
result = stereo_ratio.measure_file("examples/demo.raw")
print(result.frames, result.lead.ratio, result.follow.ratio)

# Samples in memory: an (n, 2) int16 array, column 0 the follow channel, column 1 the lead
# channel, as in a file; read in place, whatever its strides.
frames = np.fromfile("examples/demo.raw", dtype="<i2", offset=64000).reshape(-1, 2)
swapped = stereo_ratio.measure(frames, swap=True)
print(swapped.lead.ratio, swapped.follow.ratio, swapped.lead.verified)

# Float samples (full scale +-1.0) are converted with convert=True, as float files are.
floats = stereo_ratio.measure(frames / 32768.0, convert=True)
print(floats.lead == result.lead, floats.input.encoding)

# Threads measure several files at once (the GIL is released); results compare with == and
# pickle, so processes and Dask workers hand them back too.
with ThreadPoolExecutor() as pool:
    results = list(pool.map(stereo_ratio.measure_file, ["examples/demo.raw"] * 4))
print(all(r == result for r in results), pickle.loads(pickle.dumps(result)) == result)

# A row of the tool's table (stereo-ratio -f jsonl), for pandas.DataFrame or csv.
print(result.to_row()["lead_bits_per_value"])

# Problems raise the usual exceptions: here FileNotFoundError, with errno and filename.
try:
    stereo_ratio.measure_file("examples/missing.wav")
except FileNotFoundError as error:
    print(error)
