#!/usr/bin/env python3
"""Two builds of the Python package against each other, taken in turn: what a call costs.

    /usr/bin/python3 bench/python_ab.py OLD_PYTHONPATH NEW_PYTHONPATH [--rounds 7]

e.g. an older tree's build/python against this one's. Each round runs, for each build in turn, a
fresh interpreter that imports stereo_ratio from that path and times three workloads after the
import: many calls on a tiny array (what a call itself costs: arguments, the measuring thread,
the result's objects), a corpus of short files (examples/demo.raw, 3 s, 40 times), and one
5-minute array. Taking the builds in turn spreads the machine's noise over both. Prints each
workload's median time per build and the ratio new / old (below 1: the new build is faster).
Both builds must give the same figures, which is checked.
"""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]

CHILD = r"""
import json, sys, time
import numpy as np
import stereo_ratio
demo = sys.argv[1]
rng = np.random.default_rng(5)
tiny = rng.integers(-3000, 3000, size=(100, 2)).astype(np.int16)
five_minutes = np.cumsum(rng.integers(-300, 300, size=(5 * 60 * 44100, 2)), axis=0).astype(
    np.int16)
times, figures = {}, {}
started = time.perf_counter()
for _ in range(2000):
    result = stereo_ratio.measure(tiny)
times["2000 calls on 100 frames"] = time.perf_counter() - started
figures["tiny"] = result.lead.ratio
started = time.perf_counter()
for _ in range(40):
    result = stereo_ratio.measure_file(demo)
times["40 files of 3 s"] = time.perf_counter() - started
figures["demo"] = result.lead.ratio
started = time.perf_counter()
result = stereo_ratio.measure(five_minutes)
times["one 5-minute array"] = time.perf_counter() - started
figures["five"] = result.lead.ratio
print(json.dumps({"times": times, "figures": figures}))
"""


def run(pythonpath):
    environment = dict(os.environ, PYTHONPATH=pythonpath)
    done = subprocess.run([sys.executable, "-c", CHILD, str(ROOT / "examples" / "demo.raw")],
                          env=environment, capture_output=True, text=True, check=True)
    import json
    return json.loads(done.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("old", help="PYTHONPATH of the old build")
    parser.add_argument("new", help="PYTHONPATH of the new build")
    parser.add_argument("--rounds", type=int, default=7)
    arguments = parser.parse_args()
    samples = {"old": [], "new": []}
    for _ in range(arguments.rounds):
        for build in ("old", "new"):
            samples[build].append(run(getattr(arguments, build)))
    if samples["old"][0]["figures"] != samples["new"][0]["figures"]:
        sys.exit("the two builds give different figures")
    print(f"{arguments.rounds} rounds, builds taken in turn; median seconds")
    for workload in samples["old"][0]["times"]:
        old = statistics.median(s["times"][workload] for s in samples["old"])
        new = statistics.median(s["times"][workload] for s in samples["new"])
        print(f"  {workload:26} old {old:8.4f}  new {new:8.4f}  new/old {new / old:.3f}")


if __name__ == "__main__":
    main()
