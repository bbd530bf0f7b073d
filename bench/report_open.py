"""report_open.py - the --report page of a long recording: its size, and how long a browser takes
to open it and draw the recording's charts.

usage: /usr/bin/python3 bench/report_open.py [BUILD_DIR] [--seconds S] [--rounds N] [--explain]
  BUILD_DIR   configured with -DENABLE_BENCH=ON, its stereo-ratio and bench/make_recording built
              (default: build-bench)
  --seconds   the recording's length (default 3600: an hour, 3600 one-second segments a channel)
  --rounds    page loads (default 5); the median is reported
  --explain   the report of --explain: the ladder, six rungs, R4's residuals, the entropies and
              the channels' likeness per segment in the page's data, and three more charts to
              draw (the ladder, the channels' likeness and the differences over time)

The recording is bench/make_recording's "music" kind, kept under ${BENCH_DATA:-/tmp/stereo-ratio-bench}.
Each round opens the page afresh in headless Chromium (Debian: chromium, chromium-driver,
python3-selenium) and times, with the page's own clock, from the start of navigation to the
moment every chart of the recording's section has been drawn: JSON parsing, the tables, the
timeline's three charts (3600 steps each for an hour), the model and the coefficients; with
--explain also the ladder, the rungs on the bits chart (three of six switched on), the channels'
likeness and the differences over time.
"""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def recording(build, seconds):
    data = pathlib.Path(os.environ.get("BENCH_DATA", "/tmp/stereo-ratio-bench"))
    data.mkdir(parents=True, exist_ok=True)
    path = data / f"report-music-{seconds}s.raw"
    if not path.exists():
        with open(f"{path}.partial", "wb") as out:
            subprocess.run([str(build / "bench" / "make_recording"), str(seconds), "music", "1"],
                           stdout=out, check=True)
        os.replace(f"{path}.partial", path)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build-bench", type=pathlib.Path)
    parser.add_argument("--seconds", type=int, default=3600)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--explain", action="store_true")
    args = parser.parse_args()

    source = recording(args.build, args.seconds)
    work = pathlib.Path(tempfile.mkdtemp(prefix="stereo-ratio-report-bench-"))
    report = work / "report.html"
    started = time.monotonic()
    subprocess.run([str(args.build / "stereo-ratio"), "--report", str(report)] +
                   (["--explain"] if args.explain else []) + [str(source)],
                   stdout=subprocess.DEVNULL, check=False)
    written = time.monotonic() - started
    size = report.stat().st_size

    options = webdriver.ChromeOptions()
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", f"--user-data-dir={work}/profile",
                 "--window-size=1280,1000"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    times = []
    try:
        for _ in range(args.rounds):
            driver.get("about:blank")
            driver.get(report.as_uri())
            # The recording's section is in view from the start (the table of one row above it).
            for _ in range(2000):
                drawn = driver.execute_script("""
                    const report = window.stereoRatioReport;
                    if (!report) return null;
                    const analysis = report.data.files[0].analysis;
                    const timeline = analysis.timeline ? 3 : 0;
                    const explain = !analysis.explain ? 0 : analysis.explain.per_segment ? 3 : 1;
                    return report.charts.length === 3 + timeline + explain ? performance.now() :
                                                                             null;""")
                if drawn is not None:
                    times.append(drawn)
                    break
                time.sleep(0.005)
            else:
                sys.exit("the charts were not drawn")
    finally:
        driver.quit()
        shutil.rmtree(work, ignore_errors=True)
    print(f"recording: {args.seconds} s ({source}){', --explain' if args.explain else ''}")
    print(f"report: {size} bytes ({size / 2**20:.2f} MiB), written with the measurement in {written:.1f} s")
    print(f"opened and drawn: median {statistics.median(times):.0f} ms over {len(times)} loads "
          f"(each: {', '.join(f'{t:.0f}' for t in times)} ms)")


if __name__ == "__main__":
    main()
