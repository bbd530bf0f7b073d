"""The --report page in a real browser: headless Chromium, driven by Selenium, opens the reports
of one file, of a corpus of three (one of them damaged), of a file with a channel cut short, of
a one-second recording and of a study of odd cases (a cut at frame 10, clipped samples, silent
segments and an exactly zero residual, a raw file with a tab in its name timed by --sample-rate),
and checks that the page logs no error, makes no request, draws every chart, shows the tool's
own figures, and that it reads true: the corpus chart's points lead to their sections, the
charts on the time axis put the same moment at the same x, every line is drawn with the dash
its legend names, a cut channel's ratio sorts after every comparable one and its timeline says
where coding stopped, each chart says why its lines have gaps, and names show as they are.
With --explain (a recording that tells a known story, and a corpus with it), the page explains:
each file's ladder, its rungs switched on and off on the bits-per-value timeline, how alike the
channels are over time, the ladder's steps per file in the table and across the corpus, and
recordings compared, all with --analyze --explain's figures.
A screenshot of each report goes to SR_SCREENSHOT_DIR (the build tree's report-screenshots), and
of the explaining parts one each.

Skipped only when the browser packages are missing (Debian: chromium chromium-driver
python3-selenium).
"""
import base64
import json
import math
import os
import pathlib
import re
import shutil
import tempfile
from decimal import ROUND_HALF_UP, Decimal

import numpy as np

import pytest
from support import (VECTORS_DIR, quiet_with_a_loud_start, read_raw_frames, run_tool,
                     tool_environment, without_provenance, write_raw, write_wav)

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None

BROWSER = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
if webdriver is None or BROWSER is None or DRIVER is None:
    pytest.skip("the browser test needs Debian's chromium, chromium-driver and python3-selenium "
                "(scripts/install-deps --tests installs them)", allow_module_level=True)

SCREENSHOT_DIR = pathlib.Path(os.environ.get("SR_SCREENSHOT_DIR",
                                             pathlib.Path(tempfile.gettempdir()) / "report-screenshots"))
WINDOW = (1280, 1000)


@pytest.fixture(scope="module")
def browser():
    profile = tempfile.mkdtemp(prefix="stereo-ratio-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = BROWSER
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", f"--user-data-dir={profile}",
                 f"--window-size={WINDOW[0]},{WINDOW[1]}"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    # A sanitizer build preloads its runtime into Python: not into the browser.
    driver = webdriver.Chrome(service=Service(DRIVER, env=tool_environment()), options=options)
    driver.set_page_load_timeout(60)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


TAB_NAME = "tab\tand  two spaces.raw"
STORY_RATE = 8000
STORY_PASSAGE = 10 * STORY_RATE  # ten seconds; the music goes on for twenty


def story_frames():
    """Sixty seconds that tell a known story, ten seconds a passage: silence, a clipped passage,
    identical channels, independent noise, then twenty seconds of music whose channels are alike
    but not equal. Columns: follow, lead."""
    rng = np.random.default_rng(27)
    n = STORY_PASSAGE
    time = np.arange(6 * n) / STORY_RATE
    tone = 9000 * np.sin(2 * np.pi * 220 * time) + 2500 * np.sin(2 * np.pi * 53 * time + 1)
    frames = np.zeros((6 * n, 2))
    frames[n:2 * n, 0] = 3.0 * tone[n:2 * n] + rng.integers(-40, 41, n)
    frames[n:2 * n, 1] = 2.5 * tone[n:2 * n]
    frames[2 * n:3 * n, :] = (tone[2 * n:3 * n] + rng.integers(-200, 201, n))[:, None]
    frames[3 * n:4 * n] = rng.integers(-8000, 8001, (n, 2))
    frames[4 * n:, 1] = tone[4 * n:] + rng.integers(-30, 31, 2 * n)
    frames[4 * n:, 0] = 0.6 * tone[4 * n:] + rng.integers(-30, 31, 2 * n)
    return np.clip(np.round(frames), -32768, 32767).astype(np.int16)


def inverted_frames():
    """Six seconds at STORY_RATE, two a passage: channels alike but not equal, then the follow
    channel the lead channel inverted (anti-phase: correlation -1), then identical channels.
    Columns: follow, lead."""
    rng = np.random.default_rng(34)
    n = 2 * STORY_RATE
    time = np.arange(3 * n) / STORY_RATE
    lead = 7000 * np.sin(2 * np.pi * 330 * time) + rng.integers(-300, 301, 3 * n)
    follow = 0.5 * lead + rng.integers(-200, 201, 3 * n)
    follow[n:2 * n] = -lead[n:2 * n]
    follow[2 * n:] = lead[2 * n:]
    return np.round(np.stack([follow, lead], axis=1)).astype(np.int16)


def hour_frames(seed):
    """An hour and 100 seconds of quiet noise at 200 Hz: long enough that a time axis reads
    h:mm:ss and the coder's overhead is below 0.0001 bits per value. Columns: follow, lead."""
    return np.random.default_rng(seed).integers(-60, 61, (3700 * 200, 2)).astype(np.int16)


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    """The reports' recordings, in one folder (FOLDER), and for each report the options and files
    the tool is given there."""
    folder = tmp_path_factory.mktemp("recordings")
    demo = read_raw_frames(VECTORS_DIR.parent.parent / "examples" / "demo.raw")
    write_wav(folder / "demo.wav", demo)
    (folder / "damaged.wav").write_bytes((folder / "demo.wav").read_bytes()[:40])
    (folder / "sine.raw").write_bytes((VECTORS_DIR / "n20000_sine_correlated.raw").read_bytes())
    write_raw(folder / "loud start.raw", quiet_with_a_loud_start())
    write_wav(folder / "one second.wav", demo[:44100], rate=44100)
    # One full-scale sample at frame 10, before the frames the model is counted on: the lead
    # channel's coding stops there, and its ratio (0.000091) covers 9 values of 132300 frames.
    cut = demo.copy()
    cut[10, 1] = 32767
    write_wav(folder / "cut at frame 10.wav", cut)
    # Samples at the 16-bit limits in two segments: a right axis of counts, peaks at 0 dBFS.
    clipped = demo.copy()
    clipped[50000:50003, 1] = -32768
    clipped[90000, 0] = 32767
    write_wav(folder / "clipped.wav", clipped)
    # Second 1 silent; from frame 120000 on both channels hold 1, which the follow channel's
    # predictor gives exactly: its residual is zero in the last second, its gain infinite.
    gaps = np.concatenate([demo[:44100], np.zeros((44100, 2), demo.dtype), demo[44100:]])
    gaps[120000:] = 1
    write_wav(folder / "gaps.wav", gaps)
    (folder / TAB_NAME).write_bytes((folder / "sine.raw").read_bytes())
    # Square waves that repeat within every segment of 500 frames: every line is flat, so its
    # dashes can be read off the pixels, over 265 segments of 4 or 5 pixels each.
    time = np.arange(132300)
    steady = np.stack([np.where(time // 25 % 2 == 0, 2000, -2000),
                       np.where(time // 50 % 2 == 0, 8000, -8000)], axis=1)
    write_wav(folder / "steady.wav", steady)
    write_wav(folder / "story.wav", story_frames(), rate=STORY_RATE)
    write_raw(folder / "out of range.raw", one_channel_out_of_range())
    write_wav(folder / "inverted.wav", inverted_frames(), rate=STORY_RATE)
    write_wav(folder / "hour.wav", hour_frames(1), rate=200)
    write_wav(folder / "another hour.wav", hour_frames(2), rate=200)
    return {
        "FOLDER": folder,
        "one file": ([], ["demo.wav"]),
        "corpus": ([], ["demo.wav", "damaged.wav", "sine.raw"]),
        "cut channel": ([], ["loud start.raw"]),
        "one second": ([], ["one second.wav"]),
        "study": (["--sample-rate=8000"], ["demo.wav", "cut at frame 10.wav", "clipped.wav",
                                           "gaps.wav", "damaged.wav", TAB_NAME]),
        "steady": (["--segment=500"], ["steady.wav"]),
        # --explain: the story alone; a corpus with a damaged file and a channel cut short; and
        # two recordings, which the page opens compared, with and without --explain.
        "story": (["--explain"], ["story.wav"]),
        "explained corpus": (["--explain"], ["story.wav", "demo.wav", "damaged.wav",
                                             "cut at frame 10.wav"]),
        "explained pair": (["--explain"], ["story.wav", "demo.wav"]),
        "pair": ([], ["demo.wav", "sine.raw"]),
        "out of range": (["--explain"], ["out of range.raw"]),
        # The gap to a real coder: the story and a recording with channels in anti-phase,
        # opened compared; and two recordings past an hour.
        "gap": (["--explain", "--reference=flac"], ["story.wav", "inverted.wav"]),
        "hours": (["--explain"], ["hour.wav", "another hour.wav"]),
    }


def one_channel_out_of_range():
    """33 frames of loud noise whose R1 fit, on its two rows, puts the lead channel's last value
    out of the model's range (the tests' noise_frames(33, 30000, 263)). Columns: follow, lead."""
    state, frames = 263, []
    for _ in range(33):
        pair = []
        for _ in range(2):
            state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
            pair.append((state >> 8) % 60001 - 30000)
        frames.append(pair[::-1])
    return frames


def ratio_text(value, decimals=6):
    return format(Decimal(value).quantize(Decimal(1).scaleb(-decimals), rounding=ROUND_HALF_UP), "f")


def analysis_of(file, folder, options=()):
    """The --analyze document with the timeline the report has: one-second segments, unless the
    options say otherwise."""
    return json.loads(run_tool("--analyze", "--segment=0", *options, file, cwd=folder).stdout)


def tool_figures(options, files, folder):
    """What the tool says of each file: its TSV row and, when measured, its --analyze document."""
    table = without_provenance(
        run_tool("-f", "tsv", *options, *files, cwd=folder).stdout).splitlines()
    header = table[0].split("\t")
    figures = []
    for file, line in zip(files, table[1:]):
        row = dict(zip(header, line.split("\t")))
        figures.append((row, analysis_of(file, folder, options) if row["status"] != "error"
                        else None))
    return figures


def shown_name(name):
    """A name as the page shows it: a control character as its escape (a tab as \\t)."""
    return "".join({"\t": "\\t", "\n": "\\n", "\r": "\\r"}.get(c) or
                   (f"\\u{ord(c):04x}" if ord(c) < 0x20 or 0x7f <= ord(c) < 0xa0 else c)
                   for c in name)


def clock_text(frames, rate):
    """frames / rate seconds as m:ss.mmm, rounded to the millisecond, a tie up."""
    millis = (2 * frames * 1000 + rate) // (2 * rate)
    return f"{millis // 60000}:{millis // 1000 % 60:02d}.{millis % 1000:03d}"


def given_rate(options):
    return next((int(o.split("=")[1]) for o in options if o.startswith("--sample-rate=")), None)


def cut_frame(analysis, channel):
    """Where the channel's coding stopped, or None."""
    coded = analysis[channel]["coded_values"]
    return coded + 1 if coded < analysis["frames"] - 1 else None


def open_report(browser, recordings, name, tmp_path):
    options, files = recordings[name]
    report = tmp_path / f"{name.replace(' ', '-')}.html"
    done = run_tool("--report", report, *options, *files, cwd=recordings["FOLDER"])
    assert report.exists(), done.stderr
    browser.get_log("browser")  # what an earlier page left
    browser.get_log("performance")
    browser.get(report.as_uri())
    WebDriverWait(browser, 30).until(
        lambda b: b.execute_script("return document.readyState") == "complete")
    # Each section's charts are drawn when it comes into view: each is brought there in turn until
    # its charts are drawn.
    # Each file's charts: three on the time axis, the model and the coefficients' two; with
    # --explain, the ladder and (with the timeline) the channels' likeness and the differences
    # over time.
    expected = browser.execute_script("""
        return window.stereoRatioReport.data.files.map(function (f) {
          const a = f.analysis;
          if (a === null) return 0;
          const explain = a.explain ? (a.explain.per_segment ? 3 : 1) : 0;
          return (a.timeline ? 6 : 3) + explain;
        });""")
    drawn = "return window.stereoRatioReport.charts.filter((c) => c.file === arguments[0]).length"
    for index, section in enumerate(browser.find_elements("css selector", "section.recording")):
        browser.execute_script("arguments[0].scrollIntoView()", section)
        WebDriverWait(browser, 30).until(
            lambda b: b.execute_script(drawn, index) == expected[index])
    browser.execute_script("window.scrollTo(0, 0)")
    return report


def save_screenshot(browser, name):
    """The whole page, and a small picture of its top for the README."""
    SCREENSHOT_DIR.mkdir(parents=True, exist_ok=True)
    width, height = browser.execute_script(
        "return [document.documentElement.scrollWidth, document.documentElement.scrollHeight]")
    for suffix, clip in (("", {"x": 0, "y": 0, "width": width, "height": height, "scale": 1}),
                         ("-small", {"x": 0, "y": 0, "width": width, "height": min(height, 1700),
                                     "scale": 0.5})):
        # A capture beyond the window resizes it, and Chart.js redraws a resized chart on a later
        # frame: the frames pass before each capture.
        browser.execute_async_script("""
            const done = arguments[0];
            requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));""")
        shot = browser.execute_cdp_cmd("Page.captureScreenshot",
                                       {"format": "png", "captureBeyondViewport": True, "clip": clip})
        (SCREENSHOT_DIR / f"{name.replace(' ', '-')}{suffix}.png").write_bytes(
            base64.b64decode(shot["data"]))


def assert_no_errors_and_no_requests(browser, report):
    errors = [entry["message"] for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
    left = []
    for entry in browser.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] in ("Network.requestWillBeSent", "Network.webSocketCreated"):
            params = message["params"]
            # The browser's own pages (its new-tab page as it starts) are not the report's.
            if params.get("documentURL", "").startswith(("chrome:", "chrome-untrusted:")):
                continue
            url = params.get("request", params).get("url", "")
            if url != report.as_uri() and not url.startswith(("data:", "blob:")):
                left.append(url)
    assert {"console errors": errors, "requests": left} == {"console errors": [], "requests": []}


# The ink a chart left: pixels its canvases drew, and whether the library holds data points.
INK = """
    const entry = window.stereoRatioReport.charts[arguments[0]];
    const chart = entry.chart;
    const canvases = entry.library === 'dygraphs' ? Array.from(chart.graphDiv.querySelectorAll('canvas'))
                                                  : [chart.canvas];
    let inked = 0;
    for (const canvas of canvases) {
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) inked += 1;
    }
    const points = entry.library === 'dygraphs'
        ? chart.numRows()
        : chart.data.datasets.reduce((n, d, i) => n + chart.getDatasetMeta(i).data.length, 0);
    return {kind: entry.kind, file: entry.file, inked: inked, points: points,
            size: canvases.map((c) => c.width * c.height).reduce((a, b) => a + b, 0)};"""


def assert_every_chart_drawn(browser):
    count = browser.execute_script("return window.stereoRatioReport.charts.length")
    for index in range(count):
        ink = browser.execute_script(INK, index)
        assert ink["points"] > 0, ink
        # More than axes and a grid: at least 1% of the chart's pixels.
        assert ink["inked"] > ink["size"] // 100, ink


def table_cells(browser):
    return browser.execute_script("""
        return Array.from(document.querySelectorAll('#corpus-table tbody tr')).map(
            (tr) => Object.fromEntries(Array.from(tr.cells).map(
                (td) => [td.dataset.column, td.textContent])));""")


def assert_figures_are_the_tools(browser, options, files, folder):
    figures = tool_figures(options, files, folder)
    cells = table_cells(browser)
    titles = browser.execute_script("""
        return Array.from(document.querySelectorAll('#corpus-table tbody tr')).map(
            (tr) => Object.fromEntries(Array.from(tr.cells).map(
                (td) => [td.dataset.column, td.title])));""")
    assert len(cells) == len(files)
    for index, ((row, analysis), shown, title) in enumerate(zip(figures, cells, titles)):
        assert shown["file"] == shown_name(files[index])
        assert shown["status"] == row["status"]
        assert shown["error"] == row["error"]
        if analysis is None:
            assert shown["lead_ratio"] == "\u2014"
            continue
        if row["first_frame"] == "0" and row["frames"] == row["input_frames"]:
            assert shown["frames"] == row["frames"]
        assert shown["format"] == row["container"]
        for channel in ("lead", "follow"):
            cut = cut_frame(analysis, channel)
            if cut is None:
                assert shown[f"{channel}_ratio"] == row[f"{channel}_ratio"]
            else:  # not comparable: marked, its figure on hover
                assert shown[f"{channel}_ratio"] == f"cut at frame {cut}"
                assert f"ratio {row[f'{channel}_ratio']}," in title[f"{channel}_ratio"]
        assert (shown["lead_bits"], shown["follow_bits"]) == (
            row["lead_bits_per_value"], row["follow_bits_per_value"])
        # One form, m:ss.mmm, in every row; raw input has one when --sample-rate gives a rate.
        rate = int(row["sample_rate"]) if row["sample_rate"] else given_rate(options)
        assert shown["duration"] == (clock_text(int(row["frames"]), rate) if rate else "\u2014")
        assert_file_section_figures(browser, index, analysis)
    if any(analysis and "explain" in analysis for _, analysis in figures):
        assert_step_columns_are_the_tools(cells, [analysis for _, analysis in figures])


# The ladder's stages, top to bottom: key, and the step that labels it (its name, from, to);
# the two overheads are to - from too. R4 and R5 need the figures per segment, R5 and the
# reference coder a document that has them (stages_of).
STAGES = [("raw", None), ("R0", ("16\u2192R0", "raw", "R0")), ("R1", ("R0\u2192R1", "R0", "R1")),
          ("R2", ("R1\u2192R2", "R1", "R2")), ("R3", ("R2\u2192R3", "R2", "R3")),
          ("R4", ("R3\u2192R4", "R3", "R4")), ("R5", ("R4\u2192R5", "R4", "R5")),
          ("reference", None), ("coded", ("coder overhead", "R3", "coded")),
          ("entropy", ("model overhead", "entropy", "R3"))]
# The corpus table's steps: column key, from, to, and the figures it has.
FIGURES = ("lead", "follow", "both")
STEPS = [("r0_r1", "R0", "R1", FIGURES), ("r1_r2", "R1", "R2", FIGURES),
         ("r2_r3", "R2", "R3", FIGURES), ("r3_r4", "R3", "R4", FIGURES),
         ("r4_r5", "R4", "R5", FIGURES), ("r5_reference", "R5", "reference", ("both",)),
         ("coder", "R3", "coded", FIGURES), ("model", "entropy", "R3", FIGURES)]
MINUS = "\u2212"
SYMBOLS = {"lead": "\u25A0", "follow": "\u25A1", "both": "\u25A8"}


def reference_name(reference):
    return f"{reference['coder']} -{reference['setting']}"


def stages_of(analysis):
    """The stages a file's ladder shows: [(key, step or None)], as STAGES names them."""
    explain, reference = analysis["explain"], analysis.get("reference")
    rungs = len(explain["lead"]["rungs"])
    stages = []
    for key, step in STAGES:
        if key in ("R4", "R5") and not (explain["per_segment"] and rungs > int(key[1])):
            continue
        if key == "reference":
            if not reference:
                continue
            last = [k for k, _ in stages if k.startswith("R")][-1]
            step = (f"{last}\u2192{reference_name(reference)}", last, "reference")
        stages.append((key, step))
    return stages


def stage_value(analysis, figure, key):
    """A stage's figure for a channel or both channels, from the tool's --analyze document."""
    explain, reference = analysis["explain"], analysis.get("reference")
    if key == "raw":
        return 16
    if key == "reference":
        return reference["bits_per_value"] if figure == "both" and reference else None
    if figure == "both":
        both = explain.get("both")
        if both is None:
            return None
        if key in ("coded", "entropy"):
            return both[key]["bits_per_value"]
        if key == "r4_residuals":
            return both["r4_residuals"]["ideal_bits_per_value"]
        return both["rungs"][int(key[1])]["ideal_bits_per_value"]
    figures = explain[figure]
    if key in ("coded", "entropy"):
        return figures[f"{key}_bits_per_value"]
    if key == "r4_residuals":
        return figures["r4_residuals"]["ideal_bits_per_value"]
    return figures["rungs"][int(key[1])]["ideal_bits_per_value"]


def unsolved(analysis, figure, key):
    if not re.fullmatch(r"R\d", key):
        return 0
    count = lambda channel: analysis["explain"][channel]["rungs"][int(key[1])]["unsolved"]
    return count("lead") + count("follow") if figure == "both" else count(figure)


def change_text(value, decimals):
    """A change to three significant digits, at least `decimals` decimals, signed."""
    if value == 0:
        return "0." + "0" * decimals
    shown = min(6, max(decimals, 2 - math.floor(math.log10(abs(value)))))
    return (MINUS if value < 0 else "+") + ratio_text(abs(value), shown)


def step_text(name, start, end, analysis, figure):
    """"R0→R1 −5.11 bits/value (−39.4%)", from the tool's figures with the page's arithmetic,
    with what the page says beside it: the lead channel's R2 → R3 is its share of the model,
    the reference coder has no channel's figure, a rung's unsolved coefficients."""
    if end == "reference" and figure != "both":
        return f"{name}: both channels only, coded together"
    a, b = stage_value(analysis, figure, start), stage_value(analysis, figure, end)
    if a is None or b is None:
        text = f"{name}: no figure"
    else:
        percent = "\u2014" if a == 0 else change_text((b - a) / a * 100, 1) + "%"
        text = f"{name} {change_text(b - a, 2)} bits/value ({percent})"
        if end == "R3" and start == "R2" and figure == "lead":
            text += ": its share of the one model"
    if unsolved(analysis, figure, end):
        text += f"; {unsolved(analysis, figure, end)} unsolved"
    return text


def fixed_text(value, decimals=6):
    return "\u2014" if value is None else ratio_text(value, decimals)


def figure_cut(analysis, figure):
    """Where a figure's coding stopped: a channel's cut, or for both the first of theirs."""
    cuts = [cut for cut in (cut_frame(analysis, c) for c in (("lead", "follow") if
                                                             figure == "both" else (figure,)))
            if cut is not None]
    return min(cuts) if cuts else None


def has_step(analysis, key):
    explain = analysis["explain"]
    rungs = len(explain["lead"]["rungs"])
    if key in ("r3_r4", "r4_r5", "r5_reference") and not explain["per_segment"]:
        return False
    if key in ("r4_r5", "r5_reference") and rungs < 6:
        return False
    return key != "r5_reference" or bool(analysis.get("reference"))


def assert_step_columns_are_the_tools(cells, analyses):
    """The corpus table's steps per file: to - from of the tool's figures, six decimals; a cut
    channel's coder overhead marked; a dash for a file without them."""
    for shown, analysis in zip(cells, analyses):
        explain = analysis and analysis.get("explain")
        for key, start, end, figures in STEPS:
            for figure in figures:
                column = f"{figure}_{key}"
                if column not in shown:  # a step or figure no file of the corpus has
                    assert not explain or not has_step(analysis, key) or \
                        (figure == "both" and "both" not in explain), column
                    continue
                text = shown[column]
                if not explain or not has_step(analysis, key):
                    assert text == "\u2014", column
                    continue
                a, b = stage_value(analysis, figure, start), stage_value(analysis, figure, end)
                cut = figure_cut(analysis, figure)
                if key == "coder" and cut is not None:
                    assert text == f"cut at frame {cut}"
                else:
                    assert text == fixed_text(None if a is None or b is None else b - a), column


# The rungs' marks on the bits chart, R4's residuals alone and the reference coder's.
RUNG_MARKS = dict(zip(("R0", "R1", "R2", "R3", "R4", "R5"),
                      ("circles", "squares", "diamonds", "triangles", "crosses", "stars")))


def assert_explanation_figures(shown, analysis):
    """A file's ladder (its table and its chart), its rungs and the reference coder on the bits
    chart, the channels' likeness over time and the differences chart: the tool's --analyze
    --explain figures."""
    explain = analysis["explain"]
    reference = analysis.get("reference")
    stages = stages_of(analysis)
    figures = FIGURES if "both" in explain or reference else ("lead", "follow")
    rows = shown["tables"]["The ladder as a table"]
    # A row per stage, and R4's residuals alone after R4 (no step: no code length).
    alone = [row for row in rows if row[0].startswith("R4 residuals alone")]
    if explain["per_segment"] and "r4_residuals" in explain["lead"]:
        assert [row[1:] for row in alone] == [
            [cell for figure in figures
             for cell in (fixed_text(stage_value(analysis, figure, "r4_residuals")), "")] + [""]]
    rows = [row for row in rows if row not in alone]
    assert len(rows) == len(stages)
    bars = shown["charts"]["ladder"]
    assert len(bars) == len(figures)
    for (key, step), row, at in zip(stages, rows, range(len(stages))):
        for k, figure in enumerate(figures):
            column = 1 + 2 * k
            value = stage_value(analysis, figure, key)
            assert row[column] == fixed_text(value), (key, figure)
            cut = figure_cut(analysis, figure)
            if step is None:
                assert row[column + 1] == ""
            elif key == "coded" and cut is not None:
                assert row[column + 1] == f"coder overhead: not comparable, coded only up to frame {cut}"
            else:
                assert row[column + 1] == step_text(*step, analysis, figure), (key, figure)
            # The chart: the same figure as the bar (none for a cut channel's coded size), the
            # table's step beside it.
            assert bars[k][at] == (None if key == "coded" and cut is not None else value)
            label = shown["steps"][at][k]
            assert label == ("" if step is None else SYMBOLS[figure] + " " + row[column + 1])
        counts = [unsolved(analysis, channel, key) for channel in ("lead", "follow")]
        assert row[-1] == (f"lead {counts[0]}, follow {counts[1]}" if any(counts) else "")
    timeline = analysis["timeline"]
    if not explain["per_segment"]:
        return
    # The rungs' lines on the bits chart, by their labels, at each segment's start (and the
    # reference coder's over both channels); the channels' correlation and side level likewise
    # (null where not finite).
    bits = shown["charts"]["bits"]
    labels = shown["labels"]["bits"]
    likeness = {row[0]: row for row in shown["charts"]["inter-channel"]}
    by_time = {row[0]: row for row in bits}
    titles = {rung["rung"]: rung["title"] for rung in explain["lead"]["rungs"]}
    titles["R3"] = "as measured, ideal"
    lines = [(f"{channel} {rung} {title} ({dash}, {RUNG_MARKS[rung]})",
              explain[channel]["segment_bits_per_value"][rung])
             for rung, title in titles.items()
             for channel, dash in (("lead", "solid"), ("follow", "dashed"))]
    if "r4_residuals" in explain["lead"]["segment_bits_per_value"]:
        lines += [(f"{channel} R4's residuals alone (no code length) ({dash}, pentagons)",
                   explain[channel]["segment_bits_per_value"]["r4_residuals"])
                  for channel, dash in (("lead", "solid"), ("follow", "dashed"))]
    if reference:
        lines.append((f"{reference_name(reference)} ({reference['library']} "
                      f"{reference['version']}), both channels (dotted, pluses)",
                      reference["segment_bits_per_value"]))
    for label, figures in lines:
        column = labels.index(label)
        for segment, start in enumerate(timeline["first_frame"]):
            assert by_time[start / timeline["sample_rate"]][column] == figures[segment], label
    for segment, start in enumerate(timeline["first_frame"]):
        row = likeness[start / timeline["sample_rate"]]
        assert (row[1], row[2]) == (explain["correlation"][segment],
                                    explain["side_rms_dbfs"][segment])
    # The differences chart opens on R4 - R3, each channel and both (the mean: each channel
    # has as many values in a segment).
    differences = {row[0]: row for row in shown["charts"]["differences"]}
    assert shown["labels"]["differences"][1:] == [
        "lead: R4 \u2212 R3 (solid)", "follow: R4 \u2212 R3 (dashed)",
        "both channels: R4 \u2212 R3 (dotted)"]
    for segment, start in enumerate(timeline["first_frame"]):
        r3, r4 = ([explain[c]["segment_bits_per_value"][rung][segment] for c in ("lead", "follow")]
                  for rung in ("R3", "R4"))
        both = [None if None in pair else (pair[0] + pair[1]) / 2 for pair in (r3, r4)]
        assert differences[start / timeline["sample_rate"]][1:] == [
            None if a is None or b is None else b - a for a, b in zip(r3 + both[:1], r4 + both[1:])]


def assert_file_section_figures(browser, index, analysis):
    shown = browser.execute_script("""
        const index = arguments[0];
        const section = document.getElementById('file-' + (index + 1));
        const rows = (table) => Array.from(table.tBodies[0].rows).map(
            (tr) => Array.from(tr.cells).map((td) => td.textContent));
        const tables = {};
        for (const details of section.querySelectorAll('details')) {
          tables[details.querySelector('summary').textContent] = rows(details.querySelector('table'));
        }
        const charts = {};
        const labels = {};
        let steps = null;
        for (const entry of window.stereoRatioReport.charts) {
          if (entry.file !== index) continue;
          if (entry.kind === 'ladder') steps = entry.steps;
          if (entry.library === 'Chart.js') {
            charts[entry.kind] = entry.chart.data.datasets.map((d) => d.data);
          } else {
            labels[entry.kind] = entry.chart.getLabels();
            const columns = [];
            for (let row = 0; row < entry.chart.numRows(); row += 1) {
              const values = [];
              for (let column = 0; column < entry.chart.numColumns(); column += 1) {
                values.push(entry.chart.getValue(row, column));
              }
              columns.push(values);
            }
            charts[entry.kind] = columns;
          }
        }
        return {model: tables['The model as a table'],
                coefficients: tables['The coefficients as a table'], tables: tables,
                charts: charts, labels: labels, steps: steps,
                headings: Array.from(section.querySelectorAll('h3')).map((h) => h.textContent),
                switches: section.querySelectorAll('.rung-switches').length};""", index)
    model = analysis["model"]
    assert [[int(r[1]), int(r[2]), float(r[3])] for r in shown["model"]] == [
        [e["visits"], e["stops"], e["bit_probability"]] for e in model]
    assert shown["charts"]["model"][0] == [e["visits"] for e in model]
    assert shown["charts"]["model"][2] == [e["bit_probability"] for e in model]

    def value(text):
        return None if text in ("NaN (unsolved)", "+infinity", "-infinity") else float(text)

    for column, channel in ((1, "lead"), (2, "follow")):
        coefficients = [c["value"] for c in analysis[channel]["coefficients"]]
        assert [value(r[column]) for r in shown["coefficients"][:len(coefficients)]] == coefficients
        # By lag: lag 1 is lead t-1 (0) and follow t-1 (4); lag 5 is lead t-5 (8).
        by_lag = shown["charts"][f"{channel}-coefficients"]
        assert (by_lag[0][1], by_lag[1][1], by_lag[0][5]) == (
            coefficients[0], coefficients[4], coefficients[8])
        assert by_lag[0][0] == (coefficients[25] if channel == "follow" else None)

    timeline = analysis.get("timeline")
    if timeline:
        # A row at each segment's start (and where a channel's figures end), found by its time.
        bits = {row[0]: row for row in shown["charts"]["bits"]}
        gain = {row[0]: row for row in shown["charts"]["gain"]}
        for segment, start in enumerate(timeline["first_frame"]):
            time = start / timeline["sample_rate"]
            for column, channel in ((1, "lead"), (2, "follow")):
                figures = timeline[channel]
                def at(series):
                    return series[segment] if segment < len(series) else None
                assert bits[time][column] == at(figures["bits_per_value"])
                assert gain[time][column] == at(figures["prediction_gain_db"])
            # The whole file's figure, up to the channel's cut where it has one.
            for column, channel in ((3, "lead"), (4, "follow")):
                cut = cut_frame(analysis, channel)
                whole = analysis[channel]["bits_per_value"]
                assert bits[time][column] == (whole if cut is None or start < cut else None)
        # A channel cut short: its last step ends at its cut, where the chart has a row; its
        # lines, the whole file's among them, end there.
        for channel, columns in (("lead", (1, 3)), ("follow", (2, 4))):
            cut = cut_frame(analysis, channel)
            if cut is not None:
                after = [row for row in bits.values() if row[0] >= cut / timeline["sample_rate"]]
                assert after and all(row[c] is None for row in after for c in columns)
    headings = ["Timeline", "The model: 24 bit positions", "The predictors' coefficients by lag"]
    if "explain" in analysis:
        assert shown["headings"] == ["Why the bits go: the ladder"] + headings
        assert_explanation_figures(shown, analysis)
    else:
        # Measured without --explain: the section as it always was.
        assert shown["headings"] == headings and shown["switches"] == 0
        assert set(shown["tables"]) == {"The model as a table", "The coefficients as a table"}


def assert_points_lead_to_their_sections(browser):
    points = browser.execute_script("""
        const entry = window.stereoRatioReport.charts.find((c) => c.kind === 'scatter');
        const chart = entry.chart;
        chart.canvas.scrollIntoView();
        const box = chart.canvas.getBoundingClientRect();
        const points = [];
        chart.data.datasets.forEach((dataset, i) => {
          chart.getDatasetMeta(i).data.forEach((element, j) => {
            const file = dataset.data[j].file;
            if (file) points.push({x: element.x - box.width / 2, y: element.y - box.height / 2,
                                   id: file.id, name: file.file});
          });
        });
        return points;""")
    canvas = browser.find_element("id", "ratio-scatter")
    for point in points:
        browser.execute_script("window.location.hash = ''; arguments[0].scrollIntoView()", canvas)
        ActionChains(browser).move_to_element_with_offset(canvas, round(point["x"]),
                                                          round(point["y"])).click().perform()
        WebDriverWait(browser, 10).until(
            lambda b: b.execute_script("return window.location.hash") == "#" + point["id"])
        heading = browser.find_element("css selector", f"#{point['id']} h2").text
        assert heading.endswith(shown_name(point["name"]))
    return len(points)


# The corpus table's headings in the order a reader takes them: what was read, then each figure
# lead before follow, as the lines print them (cells read by heading cannot see a swapped pair).
CORPUS_HEADINGS = ["#", "File", "Format", "Duration", "Frames", "Lead ratio", "Follow ratio",
                   "Lead bits per value", "Follow bits per value", "Status", "Problem"]


def corpus_headings(browser):
    """The corpus table's first row of headings, left to right, without the comparison's boxes."""
    headings = browser.execute_script("""
        return Array.from(document.getElementById('corpus-table').tHead.rows[0].cells).map(
            (th) => th.textContent);""")
    return headings[1:] if headings and headings[0] == "Compare" else headings


def table_by_heading(browser):
    """The corpus table's rows as a reader takes them: each cell by the heading above it."""
    return browser.execute_script("""
        const table = document.getElementById('corpus-table');
        const headings = Array.from(table.tHead.rows[0].cells).map((th) => th.textContent);
        return Array.from(table.tBodies[0].rows).map((tr) => Object.fromEntries(
            Array.from(tr.cells).map((td, column) => [headings[column], td.textContent])));""")


def scatter_axes_and_points(browser):
    """The ratio chart's axis titles, and each recording's point as the values under it on
    each axis, read back from where it is drawn."""
    return browser.execute_script("""
        const chart = window.stereoRatioReport.charts.find((c) => c.kind === 'scatter').chart;
        const points = [];
        chart.data.datasets.forEach((dataset, i) => {
          chart.getDatasetMeta(i).data.forEach((element, j) => {
            const file = dataset.data[j].file;
            if (file) points.push({file: file.file, x: chart.scales.x.getValueForPixel(element.x),
                                   y: chart.scales.y.getValueForPixel(element.y)});
          });
        });
        return {x: chart.options.scales.x.title.text, y: chart.options.scales.y.title.text,
                points: points};""")


def assert_ratios_stand_under_their_headings_and_on_their_axes(browser, options, files, folder):
    """Each lead and follow ratio where a reader looks for it: in the table under its heading,
    and on the chart along its axis (the files' two ratios differ, so a swap shows)."""
    rows = [json.loads(line) for line in
            without_provenance(run_tool("-f", "jsonl", *options, *files,
                                        cwd=folder).stdout).splitlines()]
    # The table is in the order of the arguments until it is sorted. A cut channel's ratio is
    # shown as cut, not as a figure (see the cut channel's test).
    assert corpus_headings(browser)[:len(CORPUS_HEADINGS)] == CORPUS_HEADINGS
    shown = table_by_heading(browser)
    assert len(shown) == len(rows)
    measured = {}
    for row, cells in zip(rows, shown):
        if row["status"] != "ok":
            continue
        assert row["lead_ratio"] != row["follow_ratio"]
        assert (cells["Lead ratio"], cells["Follow ratio"]) == (
            ratio_text(row["lead_ratio"]), ratio_text(row["follow_ratio"]))
        measured[row["file"]] = row
    chart = scatter_axes_and_points(browser)
    assert chart["x"].startswith("lead ratio") and chart["y"].startswith("follow ratio")
    points = [point for point in chart["points"] if point["file"] in measured]
    assert sorted(point["file"] for point in points) == sorted(measured)
    for point in points:
        row = measured[point["file"]]
        assert (point["x"], point["y"]) == (pytest.approx(row["lead_ratio"], abs=1e-6),
                                            pytest.approx(row["follow_ratio"], abs=1e-6))


def assert_timeline_zooms_together(browser):
    """A drag across the first chart zooms the three into the same stretch; a double-click out."""
    ranges = """return window.stereoRatioReport.charts.filter(
        (c) => c.file === 0 && c.library === 'dygraphs').map((c) => c.chart.xAxisRange());"""
    whole = browser.execute_script(ranges)
    chart = browser.find_element("css selector", "#file-1 .timeline-chart")
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", chart)
    drag = ActionChains(browser).move_to_element_with_offset(chart, -200, -20).click_and_hold()
    for _ in range(5):
        drag = drag.move_by_offset(40, 0)
    drag.release().perform()
    zoomed = browser.execute_script(ranges)
    assert len(zoomed) == 3 and zoomed[1] == zoomed[0] and zoomed[2] == zoomed[0]
    assert whole[0][0] < zoomed[0][0] < zoomed[0][1] < whole[0][1]
    ActionChains(browser).double_click(chart).perform()
    assert browser.execute_script(ranges) == whole


@pytest.mark.parametrize("name", ["one file", "corpus", "cut channel", "one second", "study",
                                  "story", "explained corpus", "pair", "gap"])
def test_report_opens_draws_and_shows_the_tools_figures(browser, recordings, tmp_path, name):
    (options, files), folder = recordings[name], recordings["FOLDER"]
    report = open_report(browser, recordings, name, tmp_path)
    assert_every_chart_drawn(browser)
    assert_figures_are_the_tools(browser, options, files, folder)
    if name == "one file":
        assert_timeline_zooms_together(browser)
    if len(files) > 1:
        assert_ratios_stand_under_their_headings_and_on_their_axes(browser, options, files,
                                                                  folder)
        measured = sum(1 for row, _ in tool_figures(options, files, folder)
                       if row["status"] != "error")
        assert assert_points_lead_to_their_sections(browser) == measured
        browser.execute_script("window.scrollTo(0, 0)")
    save_screenshot(browser, name)
    assert_no_errors_and_no_requests(browser, report)


def test_an_excerpt_shows_which_frames_were_measured_on_the_files_time_axis(browser, recordings,
                                                                            tmp_path):
    # The second second of demo.wav: 44100 frames from frame 44100, its timeline at 1 s to 2 s.
    _, files = recordings["one file"]
    options = ["--skip=1s", "--until=+1s"]
    recordings = dict(recordings, excerpt=(options, files))
    report = open_report(browser, recordings, "excerpt", tmp_path)
    assert_every_chart_drawn(browser)
    assert_figures_are_the_tools(browser, options, files, recordings["FOLDER"])
    assert table_cells(browser)[0]["frames"] == "44100 (44100\u201388199 of 132300)"
    facts = browser.execute_script("""
        return Array.from(document.querySelectorAll('#file-1 dl.facts dt')).map(
            (dt) => [dt.textContent, dt.nextElementSibling.textContent]);""")
    assert ["Excerpt", "frames 44100 to 88199 of the 132300, measured as a recording of their "
            "own"] in facts
    times = browser.execute_script("""
        return window.stereoRatioReport.charts.filter((c) => c.file === 0 &&
            c.library === 'dygraphs').map((c) => c.chart.xAxisExtremes());""")
    assert times == [[1.0, 2.0]] * 3
    save_screenshot(browser, "excerpt")
    assert_no_errors_and_no_requests(browser, report)


# Each file's charts on the time axis: where their plot areas begin and end on the page, where a
# moment (nine tenths of the file) stands, and the level chart's right axis: its tick labels and
# its title (the lines its text takes).
TIME_CHARTS = """
    const out = {};
    for (const entry of window.stereoRatioReport.charts) {
      if (entry.library !== 'dygraphs') continue;
      const g = entry.chart;
      const left = g.graphDiv.getBoundingClientRect().left;
      const area = g.getArea();
      const end = g.xAxisExtremes()[1];
      const chart = {kind: entry.kind, left: left + area.x, right: left + area.x + area.w,
                     moment: left + g.toDomXCoord(0.9 * end), axes: g.numAxes()};
      if (entry.kind === 'level') {
        const rects = (nodes) => Array.from(nodes).map((n) => n.getBoundingClientRect())
            .map((r) => ({left: r.left, right: r.right, top: r.top, bottom: r.bottom}));
        const title = g.graphDiv.parentNode.querySelector('.right-axis-title');
        chart.right_labels = Array.from(g.graphDiv.querySelectorAll('.dygraph-axis-label-y2'))
            .map((n) => n.textContent);
        chart.right_label_boxes = rects(g.graphDiv.querySelectorAll('.dygraph-axis-label-y2'));
        if (title) {
          const range = document.createRange();
          range.selectNodeContents(title);
          chart.title = {text: title.textContent, box: rects([title])[0],
                         text_box: rects([range])[0], lines: range.getClientRects().length};
        }
        chart.box = rects([g.graphDiv])[0];
      }
      (out[entry.file] = out[entry.file] || []).push(chart);
    }
    return out;"""


def overlap(a, b):
    return a["left"] < b["right"] and b["left"] < a["right"] and a["top"] < b["bottom"] and \
        b["top"] < a["bottom"]


@pytest.mark.parametrize("name", ["study", "story"])
def test_time_charts_share_their_plot_area_and_the_right_axis_reads_clearly(
        browser, recordings, tmp_path, name):
    open_report(browser, recordings, name, tmp_path)
    charts = browser.execute_script(TIME_CHARTS)
    right_axes = 0
    for file, (bits, level, gain, *more) in charts.items():
        # The same plot area, so the same moment at the same x, with or without a right axis (the
        # channels' likeness, with --explain, has one).
        assert [chart["kind"] for chart in more] == (["inter-channel", "differences"]
                                                     if name == "story" else [])
        for key in ("left", "right", "moment"):
            for other in [level, gain] + more:
                assert abs(other[key] - bits[key]) < 0.5, (file, key, bits, other)
        if level["axes"] != 2:
            continue
        right_axes += 1
        # Whole counts only; the title on one line, beyond the tick labels, inside the chart.
        labels = level["right_labels"]
        assert len(labels) >= 2 and all(re.fullmatch(r"\d+", label) for label in labels), labels
        title = level["title"]
        assert title["text"] == "clipped samples" and title["lines"] == 1
        assert not any(overlap(title["text_box"], box) for box in level["right_label_boxes"])
        assert level["box"]["top"] <= title["text_box"]["top"]
        assert title["text_box"]["bottom"] <= level["box"]["bottom"]
        assert title["text_box"]["right"] <= level["box"]["right"] + 0.5
    # study: the cut at frame 10 (1 sample at the limit) and clipped.wav (3); the story's clipped
    # passage
    assert right_axes == (2 if name == "study" else 1)


# The y of the highest peak in each level chart, below the top of its plot area.
HEADROOM = """
    return window.stereoRatioReport.charts.filter((c) => c.kind === 'level').map(function (c) {
      const g = c.chart;
      let highest = -Infinity;
      for (let row = 0; row < g.numRows(); row += 1) {
        for (const column of [3, 4]) {
          const value = g.getValue(row, column);
          if (value !== null && value > highest) highest = value;
        }
      }
      return {file: c.file, highest: highest, below_top: g.toDomYCoord(highest, 0) - g.getArea().y};
    });"""


def test_a_full_scale_peak_stands_below_the_top_of_the_chart(browser, recordings, tmp_path):
    open_report(browser, recordings, "study", tmp_path)
    levels = browser.execute_script(HEADROOM)
    assert any(level["highest"] == 0.0 for level in levels)  # clipped.wav's -32768
    for level in levels:
        assert level["below_top"] >= 5, level


def dash_named(label):
    """The dash a legend's label names, or None when it names none (markers, bars)."""
    found = re.search(r"\((?:[^()]*\b)?(dot-dash|dashed|dotted|solid)\b[^()]*\)", label)
    return found and found.group(1)


def dash_of_pattern(pattern):
    """What a canvas dash pattern (on, off, ...) in pixels draws."""
    if not pattern:
        return "solid"
    if len(pattern) == 2:
        return "dotted" if pattern[0] <= 3 else "dashed" if pattern[0] >= 5 else "?"
    if len(pattern) == 4 and pattern[0] >= 5 and pattern[2] <= 3:
        return "dot-dash"
    return "?"


def dash_of_pixels(inked):
    """What a line's pixels along it show: runs of ink (True) and gaps between them."""
    runs, gaps, count = [], 0, 0
    for pixel in inked + [False]:
        if pixel:
            count += 1
        elif count:
            runs.append(count)
            count = 0
            gaps += 1
    inner = runs[1:-1]  # the first and last may be cut by the plot's edges
    if len(runs) <= 2:
        return "solid"
    short = sum(1 for run in inner if run <= 4) / len(inner)
    if len(inner) < 10:
        return "?"
    return "dotted" if short >= 0.9 else "dashed" if short <= 0.1 else \
        "dot-dash" if 0.3 <= short <= 0.7 else "?"


# The drawing state: each series' dash as the library holds it for drawing.
DRAWN_PATTERNS = """
    return window.stereoRatioReport.charts.map(function (entry) {
      const chart = entry.chart;
      if (entry.library === 'dygraphs') {
        return chart.getLabels().slice(1).map((label) => [label,
            chart.getOption('strokePattern', label) || []]);
      }
      return chart.data.datasets.map((dataset, i) => {
        const line = chart.getDatasetMeta(i).dataset;
        return [dataset.label, line ? line.options.borderDash || [] : null];
      });
    });"""

# A time chart's line series drawn one at a time on the y range of them all: for each, the
# columns of the plot area where its colour is inked within a few pixels of its values.
LINE_PIXELS = """
    const g = window.stereoRatioReport.charts[arguments[0]].chart;
    const labels = g.getLabels().slice(1);
    const colours = g.getColors();
    const range = g.yAxisRange(0);
    const area = g.getArea();
    const canvases = Array.from(g.graphDiv.querySelectorAll('canvas'));
    const out = [];
    labels.forEach(function (label, series) {
      if (g.getPropertiesForSeries(label).axis !== 1) return;
      g.updateOptions({valueRange: range, visibility: labels.map((_, i) => i === series)});
      let top = Infinity, bottom = -Infinity;
      for (let row = 0; row < g.numRows(); row += 1) {
        const value = g.getValue(row, series + 1);
        if (value === null) continue;
        top = Math.min(top, g.toDomYCoord(value, 0));
        bottom = Math.max(bottom, g.toDomYCoord(value, 0));
      }
      const colour = colours[series].match(/[0-9a-f]{2}/gi).map((h) => parseInt(h, 16));
      const inked = new Array(Math.floor(area.w) - 4).fill(false);
      for (const canvas of canvases) {
        const scale = canvas.width / canvas.clientWidth;
        const y0 = Math.max(0, Math.floor((top - 3) * scale));
        const y1 = Math.min(canvas.height, Math.ceil((bottom + 3) * scale));
        const x0 = Math.ceil((area.x + 2) * scale);
        const pixels = canvas.getContext('2d').getImageData(x0, y0, inked.length * scale,
                                                            y1 - y0).data;
        const width = inked.length * scale;
        for (let y = 0; y < y1 - y0; y += 1) {
          for (let x = 0; x < width; x += 1) {
            const i = 4 * (y * width + x);
            const near = Math.abs(pixels[i] - colour[0]) + Math.abs(pixels[i + 1] - colour[1]) +
                         Math.abs(pixels[i + 2] - colour[2]) < 120;
            if (pixels[i + 3] > 60 && near) inked[Math.floor(x / scale)] = true;
          }
        }
      }
      out.push([label, inked]);
    });
    g.updateOptions({valueRange: null, visibility: labels.map(() => true)});
    return out;"""


def test_every_line_is_drawn_with_the_dash_its_legend_names(browser, recordings, tmp_path):
    # The drawing state, every line of every chart: what each legend names is what is drawn; with
    # --explain, the rungs (every one switched on), the channels' likeness, the ladders, the
    # corpus's steps and a comparison too.
    open_report(browser, recordings, "study", tmp_path)
    named = 0
    for chart in browser.execute_script(DRAWN_PATTERNS):
        for label, pattern in chart:
            if dash_named(label):
                assert (label, dash_of_pattern(pattern)) == (label, dash_named(label))
                named += 1
    assert named > 40
    open_report(browser, recordings, "explained corpus", tmp_path)
    for box in browser.find_elements("css selector", ".rung-switches input:not(:checked)"):
        browser.execute_script("arguments[0].click()", box)
    for index in (0, 1):
        browser.execute_script("arguments[0].click()", browser.find_element(
            "css selector", f"#corpus-table tr[data-index='{index}'] td.compare input"))
    named = 0
    for chart in browser.execute_script(DRAWN_PATTERNS):
        for label, pattern in chart:
            if dash_named(label):
                assert (label, dash_of_pattern(pattern)) == (label, dash_named(label))
                named += 1
    assert named > 70
    # The pixels, one line at a time, along lines that stay flat but for their first step: steps
    # of 4 or 5 pixels each, on which dygraphs' own step plot would start every step's dash
    # afresh.
    open_report(browser, recordings, "steady", tmp_path)
    kinds = {}
    count = browser.execute_script("return window.stereoRatioReport.charts.length")
    for index in range(count):
        if browser.execute_script(f"return window.stereoRatioReport.charts[{index}].library") \
                != "dygraphs":
            continue
        for label, inked in browser.execute_script(LINE_PIXELS, index):
            assert (label, dash_of_pixels(inked)) == (label, dash_named(label))
            kinds[dash_named(label)] = kinds.get(dash_named(label), 0) + 1
    assert kinds == {"solid": 3, "dashed": 3, "dotted": 2, "dot-dash": 2}
    save_screenshot(browser, "steady")


def test_a_cut_channel_is_marked_sorts_last_and_its_timeline_says_where_coding_stopped(
        browser, recordings, tmp_path):
    open_report(browser, recordings, "study", tmp_path)
    header = browser.find_element("css selector", "#corpus-table th[data-column='lead_ratio'] button")
    assert header.text == "Lead ratio"
    header.click()
    ascending = [row["lead_ratio"] for row in table_cells(browser)]
    header.click()
    descending = [row["lead_ratio"] for row in table_cells(browser)]
    comparable = sorted(r for r in ascending if re.fullmatch(r"\d+\.\d{6}", r))
    assert len(comparable) == 4
    # After every comparable figure, either way: the cut one, then the file without a figure.
    assert ascending == comparable + ["cut at frame 10", "\u2014"]
    assert descending == comparable[::-1] + ["cut at frame 10", "\u2014"]

    # The corpus chart: the cut channel's point stands after every other, at the tick "cut".
    scatter = browser.execute_script("""
        const chart = window.stereoRatioReport.charts.find((c) => c.kind === 'scatter').chart;
        const points = [];
        chart.data.datasets.forEach((dataset, i) => {
          chart.getDatasetMeta(i).data.forEach((element, j) => {
            const file = dataset.data[j].file;
            if (file) points.push({name: file.file, x: element.x});
          });
        });
        const x = chart.scales.x;
        return {points: points, labels: x.ticks.map((tick) => tick.label),
                cut_x: x.getPixelForValue(x.ticks[x.ticks.length - 1].value)};""")
    x_of = {p["name"]: p["x"] for p in scatter["points"]}
    cut_x = x_of.pop("cut at frame 10.wav")
    assert cut_x > max(x_of.values()) + 20 and abs(cut_x - scatter["cut_x"]) < 1
    assert scatter["labels"][-1] == "cut"

    # Its timeline: every chart says where coding stopped, and draws a line there.
    section = browser.find_element("id", "file-2")
    notes = [note.text for note in section.find_elements("css selector", "p.note.gaps")]
    assert len(notes) == 3 and all("lead channel's coding stopped at frame 10" in note
                                   for note in notes)
    labels = browser.execute_script("""
        return window.stereoRatioReport.charts.find((c) => c.file === 1 && c.kind === 'bits')
            .chart.getLabels();""")
    assert "lead, up to its cut (dotted)" in labels and "follow, whole file (dot-dash)" in labels


def test_each_chart_says_why_its_lines_have_gaps(browser, recordings, tmp_path):
    open_report(browser, recordings, "study", tmp_path)
    notes = browser.execute_script("""
        const out = {};
        for (const section of document.querySelectorAll('section.recording')) {
          out[section.id] = Array.from(section.querySelectorAll('.timeline-chart')).map((box) => {
            let next = box.nextElementSibling.nextElementSibling;  // after the chart's legend
            return next && next.matches('p.note.gaps') ? next.textContent : null;
          });
        }
        return out;""")
    assert notes["file-1"] == [None, None, None]  # demo.wav: no gap
    bits, level, gain = notes["file-4"]  # gaps.wav
    assert bits is None
    assert level == ("Gaps: both channels are silent in the segment at 0:01.000: silence has no "
                     "level in dBFS.")
    assert gain == ("Gaps: both channels are silent in the segment at 0:01.000: without a signal "
                    "there is no gain; the follow channel's residual is exactly zero in the "
                    "segment at 0:03.000: the gain is infinite.")


def test_names_show_as_they_are(browser, recordings, tmp_path):
    open_report(browser, recordings, "study", tmp_path)
    # As rendered: the tab as \t in a box of its own, both spaces kept.
    cell = browser.find_element("css selector", "#corpus-table tr[data-index='5'] td[data-column='file']")
    assert cell.text == "tab\\tand  two spaces.raw"
    mark = cell.find_element("css selector", ".control")
    assert (mark.text, mark.get_attribute("title")) == ("\\t", "U+0009")
    heading = browser.find_element("css selector", "#file-6 h2")
    assert heading.text == "6. tab\\tand  two spaces.raw"


# ---- With --explain: the ladder, the rungs, the channels' likeness, the corpus's steps, and
# recordings compared ----

PARTS_BOX = """
    document.querySelector(arguments[0][0]).scrollIntoView();
    const rects = arguments[0].map((s) => document.querySelector(s).getBoundingClientRect());
    const left = Math.min(...rects.map((r) => r.left)), top = Math.min(...rects.map((r) => r.top));
    return {x: left + window.scrollX, y: top + window.scrollY,
            width: Math.max(...rects.map((r) => r.right)) - left,
            height: Math.max(...rects.map((r) => r.bottom)) - top, room: window.innerHeight};"""


def save_parts_screenshot(browser, selectors, name):
    """The smallest box holding the first element of each selector, in view: a capture beyond
    the window resizes it as it is taken, which makes the charts draw themselves again; a part
    taller than the window is taken in a window made tall enough first."""
    SCREENSHOT_DIR.mkdir(parents=True, exist_ok=True)
    box = browser.execute_script(PARTS_BOX, selectors)
    grown = box["room"] < box["height"]
    if grown:
        browser.set_window_size(WINDOW[0], WINDOW[1] + box["height"] - box["room"] + 20)
        box = browser.execute_script(PARTS_BOX, selectors)
    browser.execute_async_script("""
        const done = arguments[0];
        requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));""")
    del box["room"]
    shot = browser.execute_cdp_cmd("Page.captureScreenshot", {
        "format": "png", "captureBeyondViewport": False, "clip": dict(box, scale=1)})
    if grown:
        browser.set_window_size(*WINDOW)
    path = SCREENSHOT_DIR / f"{name}.png"
    path.write_bytes(base64.b64decode(shot["data"]))
    return path


# A time chart of file 0 (by kind): its labels, its rows, what its legend says, and a digest of
# the pixels its canvases hold.
TIME_CHART_STATE = """
    const entry = window.stereoRatioReport.charts.find(
        (c) => c.file === 0 && c.kind === arguments[0]);
    const g = entry.chart;
    const rows = [];
    for (let row = 0; row < g.numRows(); row += 1) {
      const values = [];
      for (let column = 0; column < g.numColumns(); column += 1) values.push(g.getValue(row, column));
      rows.push(values);
    }
    let digest = 0;
    for (const canvas of g.graphDiv.querySelectorAll('canvas')) {
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 0; i < pixels.length; i += 1) digest = (digest * 31 + pixels[i]) | 0;
    }
    return {labels: g.getLabels(), visible: g.visibility(), rows: rows, digest: digest,
            legend: g.getOption('labelsDiv').textContent, bands: entry.bands || null};"""

# The texts a chart of file 0 writes on its canvas when it is drawn again.
WRITTEN = """
    const entry = window.stereoRatioReport.charts.find(
        (c) => c.file === 0 && c.kind === arguments[0]);
    const texts = [];
    const original = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text) {
      texts.push(text);
      return original.apply(this, arguments);
    };
    try {
      entry.chart.updateOptions({underlayCallback: entry.chart.getOption('underlayCallback')});
    } finally {
      CanvasRenderingContext2D.prototype.fillText = original;
    }
    return texts;"""


def test_the_story_shows_its_identical_channels_at_once(browser, recordings, tmp_path):
    report = open_report(browser, recordings, "story", tmp_path)
    explain = analysis_of("story.wav", recordings["FOLDER"], ["--explain"])["explain"]
    identical = range(20, 30)  # seconds 20 to 30, a segment a second
    likeness = browser.execute_script(TIME_CHART_STATE, "inter-channel")
    bits = browser.execute_script(TIME_CHART_STATE, "bits")
    at = {row[0]: row for row in likeness["rows"]}
    bits_at = {row[0]: row for row in bits["rows"]}
    r3 = bits["labels"].index("follow R3 as measured, ideal (dashed, triangles)")
    r4 = bits["labels"].index("follow R4 refitted per segment (dashed, crosses)")
    for segment in identical:
        # Correlation 1 and no side level, as the tool says; the refit follow channel nearly free
        # where the whole-file fit is not.
        assert (explain["correlation"][segment], explain["side_rms_dbfs"][segment]) == (1.0, None)
        assert at[float(segment)][1:] == [1.0, None]
        assert bits_at[float(segment)][r4] < bits_at[float(segment)][r3] - 4
    # The passages without a side signal are shaded and named, not left as silent gaps.
    assert likeness["bands"] == [{"word": "silent", "first": 0, "last": 9},
                                 {"word": "identical", "first": 20, "last": 29}]
    written = browser.execute_script(WRITTEN, "inter-channel")
    assert "identical" in written and "silent" in written
    likeness_chart = "#file-1 .timeline-chart[data-kind='inter-channel']"
    note = browser.find_element("css selector", likeness_chart + " + .timeline-legend + p.note").text
    assert note == ("Gaps: both channels are silent in 10 segments (the first at 0:00.000): no "
                    "correlation and no side level (shaded, marked \"silent\"); the channels are "
                    "identical in 10 segments (the first at 0:20.000): no side signal at all "
                    "(shaded, marked \"identical\").")
    save_parts_screenshot(browser, ["#file-1 .ladder"], "story-ladder")
    save_parts_screenshot(browser, ["#file-1 .rung-switches", "#file-1 .timeline-legend"],
                          "story-rungs")
    save_parts_screenshot(browser, [likeness_chart, likeness_chart + " + .timeline-legend + p"],
                          "story-likeness")
    assert_no_errors_and_no_requests(browser, report)


def test_a_rung_switched_off_leaves_the_chart_and_on_again_returns(browser, recordings, tmp_path):
    report = open_report(browser, recordings, "story", tmp_path)

    def rung_state():
        state = browser.execute_script(TIME_CHART_STATE, "bits")
        shown = {label.split(" ")[1] for label, on in zip(state["labels"][1:], state["visible"])
                 if on and label.split(" ")[1].startswith("R")}
        in_legend = {rung for rung in ("R0", "R1", "R2", "R3", "R4", "R5")
                     if f"lead {rung} " in state["legend"] or f"follow {rung} " in state["legend"]}
        return shown, in_legend, state["digest"]

    def switch(rung):
        box = browser.find_element("css selector", f"#file-1 .rung-switches input[data-rung='{rung}']")
        browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", box)
        box.click()

    # R3, R4 and R5 on at first; a rung switched on joins the chart and its legend, switched off
    # leaves both, and the chart is drawn as it was.
    first = rung_state()
    assert first[:2] == ({"R3", "R4", "R5"}, {"R3", "R4", "R5"})
    switch("R0")
    with_r0 = rung_state()
    assert with_r0[:2] == ({"R0", "R3", "R4", "R5"}, {"R0", "R3", "R4", "R5"}) and \
        with_r0[2] != first[2]
    switch("R0")
    assert rung_state() == first
    switch("R3")
    without_r3 = rung_state()
    assert without_r3[:2] == ({"R4", "R5"}, {"R4", "R5"}) and without_r3[2] != first[2]
    switch("R3")
    assert rung_state() == first
    assert_no_errors_and_no_requests(browser, report)


STEP_KINDS = ["r0_r1", "r1_r2", "r2_r3", "r3_r4", "r4_r5", "coder", "model"]


def test_the_ladders_steps_per_file_sort_and_are_charted_across_the_corpus(
        browser, recordings, tmp_path):
    (options, files), folder = recordings["explained corpus"], recordings["FOLDER"]
    report = open_report(browser, recordings, "explained corpus", tmp_path)
    analyses = [analysis for _, analysis in tool_figures(options, files, folder)]
    # Sorted by a step: the figures in order, the file without them last, either way.
    header = browser.find_element("css selector",
                                  "#corpus-table th[data-column='follow_r1_r2'] button")
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", header)
    header.click()
    ascending = [row["follow_r1_r2"] for row in table_cells(browser)]
    header.click()
    descending = [row["follow_r1_r2"] for row in table_cells(browser)]
    values = sorted(stage_value(a, "follow", "R2") - stage_value(a, "follow", "R1")
                    for a in analyses if a)
    assert ascending == [fixed_text(v) for v in values] + ["\u2014"]
    assert descending == [fixed_text(v) for v in values[::-1]] + ["\u2014"]
    # A chart per step, a mark per measured file and figure (each channel, both), at the
    # table's figure; a channel cut short has no coder overhead to compare (nor both channels'
    # with it). Every mark stands over its file's number, and the key beneath names each.
    charts = browser.execute_script("""
        return window.stereoRatioReport.charts.filter((c) => c.kind === 'stage').map((c) => {
          const x = c.chart.scales.x;
          return {step: c.step, figures: c.figures,
                  points: c.figures.map((_, i) => c.chart.data.datasets[i].data.map(
                      (p) => [p.file.index, p.y])),
                  over: c.figures.map((_, i) => c.chart.getDatasetMeta(i).data.map((element) => {
                    const near = x.ticks.map((t) => [Math.abs(x.getPixelForValue(t.value) -
                                                              element.x), t.label]);
                    return near.sort((a, b) => a[0] - b[0])[0][1];
                  }))};
        });""")
    assert [chart["step"] for chart in charts] == STEP_KINDS
    steps = {key: (start, end) for key, start, end, _ in STEPS}
    for chart in charts:
        start, end = steps[chart["step"]]
        assert chart["figures"] == list(FIGURES)
        for points, over, figure in zip(chart["points"], chart["over"], chart["figures"]):
            want = []
            for index, analysis in enumerate(analyses):
                if not analysis or (chart["step"] == "coder" and
                                    figure_cut(analysis, figure) is not None):
                    continue
                want.append([index, stage_value(analysis, figure, end) -
                             stage_value(analysis, figure, start)])
            assert points == want, (chart["step"], figure)
            assert over == [str(index + 1) for index, _ in want]
    key = browser.find_element("css selector", "p.stage-key").text
    assert key == "The files, by number: " + "; ".join(
        f"{index + 1}. {shown_name(name)}" for index, name in enumerate(files)
        if analyses[index]) + "."

    save_parts_screenshot(browser, [".stage-boxes"], "corpus-steps")
    assert_no_errors_and_no_requests(browser, report)


COMPARED = """
    return window.stereoRatioReport.charts.filter((c) => c.kind.startsWith('compare')).map(
        function (c) {
          const out = {kind: c.kind, compared: c.compared, figure: c.figure};
          if (c.library === 'dygraphs') {
            out.labels = c.chart.getLabels();
            out.rows = [];
            for (let row = 0; row < c.chart.numRows(); row += 1) {
              const values = [];
              for (let column = 0; column < c.chart.numColumns(); column += 1) {
                values.push(c.chart.getValue(row, column));
              }
              out.rows.push(values);
            }
          } else {
            out.bars = c.chart.data.datasets.map((d) => d.data);
          }
          return out;
        });"""


def assert_compared(browser, analyses, names, indices):
    """The comparison shows the files at indices: their bits per value on one time axis (each
    named, with its own mark), and their ladders where they have them, with the tool's figures."""
    charts = browser.execute_script(COMPARED)
    overlay = charts[0]
    assert overlay["kind"] == "compare-bits" and overlay["compared"] == indices
    marks = ["circles", "squares", "triangles", "diamonds"]
    labels = ["time"]
    for k, index in enumerate(indices):
        labels += [f"{index + 1}. {shown_name(names[index])}, lead (solid, {marks[k]})",
                   f"{index + 1}. {shown_name(names[index])}, follow (dashed, {marks[k]})"]
    assert overlay["labels"] == labels
    rows = {row[0]: row for row in overlay["rows"]}
    for k, index in enumerate(indices):
        timeline = analyses[index]["timeline"]
        for segment, start in enumerate(timeline["first_frame"]):
            row = rows[start / timeline["sample_rate"]]
            # A channel cut short has figures up to the segment holding its cut.
            assert row[1 + 2 * k:3 + 2 * k] == [
                figures[segment] if segment < len(figures) else None
                for figures in (timeline[channel]["bits_per_value"] for channel in ("lead", "follow"))]
        # Nothing after the file's end.
        end = analyses[index]["frames"] / timeline["sample_rate"]
        assert all(row[1 + 2 * k] is None for time, row in rows.items() if time >= end)
    ladders = [chart for chart in charts[1:] if chart["kind"] == "compare-ladder"]
    explained = [index for index in indices if "explain" in analyses[index]]
    assert [chart["compared"] for chart in ladders] == [[index] for index in explained]
    for chart, index in zip(ladders, explained):
        stages = [key for key, _ in stages_of(analyses[index])]
        for bars, figure in zip(chart["bars"], FIGURES):
            cut = figure_cut(analyses[index], figure)  # no bar for its coded size
            assert bars == [None if key == "coded" and cut is not None else
                            stage_value(analyses[index], figure, key) for key in stages]
    return charts


def test_a_rung_one_channel_cannot_fit_says_which_and_why_both_have_no_figures(
        browser, recordings, tmp_path):
    open_report(browser, recordings, "out of range", tmp_path)
    options, files = recordings["out of range"]
    # The tool's own note on stderr, word for word.
    told = run_tool(*options, *files, cwd=recordings["FOLDER"]).stderr
    prefix = f"stereo-ratio: {files[0]}: note: "
    assert told.startswith(prefix) and told.count("\n") == 1, told
    section = browser.find_element("id", "file-1")
    notes = [p.text for p in section.find_elements("css selector", ".ladder p.note")]
    assert told[len(prefix):-1] + "." in notes, notes
    assert "the lead channel's value at index 32" in told and "the follow channel's values fit" in told
    # Neither channel has a figure for R1 in the ladder's table.
    rows = browser.execute_script("""
        const table = [...arguments[0].querySelectorAll('details')].find(
            (d) => d.querySelector('summary').textContent === 'The ladder as a table');
        return [...table.querySelectorAll('tr')].map(
            (tr) => [...tr.children].map((cell) => cell.textContent));""", section)
    r1 = next(row for row in rows if row[0].startswith("R1 "))
    r2 = next(row for row in rows if row[0].startswith("R2 "))
    assert r1[1] == r1[3] and r1[1] != r2[1] and r2[3] != r1[3], (r1, r2)
    save_parts_screenshot(browser, ["#file-1 .ladder"], "rung-out-of-range")


def test_ticked_recordings_are_compared(browser, recordings, tmp_path):
    (options, files), folder = recordings["explained corpus"], recordings["FOLDER"]
    report = open_report(browser, recordings, "explained corpus", tmp_path)
    analyses = [analysis for _, analysis in tool_figures(options, files, folder)]

    def tick(index):
        box = browser.find_element("css selector",
                                   f"#corpus-table tr[data-index='{index}'] td.compare input")
        browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", box)
        box.click()

    # Nothing compared at first (four recordings); a damaged file has no box to tick.
    assert browser.execute_script(COMPARED) == []
    assert not browser.find_elements("css selector",
                                     "#corpus-table tr[data-index='2'] td.compare input")
    tick(0)
    assert browser.execute_script(COMPARED) == []
    assert "One is ticked." in browser.find_element("id", "compare").text
    tick(1)
    assert_compared(browser, analyses, files, [0, 1])
    tick(3)
    assert_compared(browser, analyses, files, [0, 1, 3])
    assert "the follow channel's coding stopped at frame 10" not in \
        browser.find_element("id", "compare").text  # the lead's was cut
    assert "4. cut at frame 10.wav: the lead channel's coding stopped at frame 10" in \
        browser.find_element("id", "compare").text
    for index in (0, 1):
        tick(index)
    assert browser.execute_script(COMPARED) == []
    assert_every_chart_drawn(browser)
    assert_no_errors_and_no_requests(browser, report)


@pytest.mark.parametrize("name", ["explained pair", "pair"])
def test_two_recordings_open_compared(browser, recordings, tmp_path, name):
    (options, files), folder = recordings[name], recordings["FOLDER"]
    report = open_report(browser, recordings, name, tmp_path)
    analyses = [analysis for _, analysis in tool_figures(options, files, folder)]
    ticked = browser.execute_script("""
        return Array.from(document.querySelectorAll('#corpus-table td.compare input')).map(
            (box) => box.checked);""")
    assert ticked == [True, True]
    charts = assert_compared(browser, analyses, files, [0, 1])
    section = browser.find_element("id", "compare").text
    if name == "pair":
        # Without --explain: bits per value alone, and a word where each ladder would be.
        assert [chart["kind"] for chart in charts] == ["compare-bits", "compare-differences"]
        assert section.count("Measured without --explain: no ladder") == 2
        assert "2. sine.raw gives no sample rate: it is timed at 44100 frames a second" in section
    else:
        assert [chart["kind"] for chart in charts] == ["compare-bits", "compare-differences"] + \
            ["compare-ladder"] * 2
    save_parts_screenshot(browser, ["#compare"], name.replace(" ", "-") + "-compared")
    assert_no_errors_and_no_requests(browser, report)


# ---- The gap to a real coder, differences over time, rungs compared, and how the page reads ----

# A time chart of a file (by index and kind): its labels and rows, and its drawn entry's fields.
FILE_TIME_CHART = """
    const entry = window.stereoRatioReport.charts.find(
        (c) => c.file === arguments[0] && c.kind === arguments[1]);
    const g = entry.chart;
    const rows = [];
    for (let row = 0; row < g.numRows(); row += 1) {
      const values = [];
      for (let column = 0; column < g.numColumns(); column += 1) values.push(g.getValue(row, column));
      rows.push(values);
    }
    return {labels: g.getLabels(), rows: rows, title: g.getOption('title'),
            differences: entry.differences || null, bands: entry.bands || null};"""


def pick(browser, selector, value):
    """Chooses an option of the select (a reader's pick: the page hears its change)."""
    element = browser.find_element("css selector", selector)
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
    browser.execute_script("""
        arguments[0].value = arguments[1];
        arguments[0].dispatchEvent(new Event('change'));""", element, value)


def mean_or_none(a, b):
    return None if a is None or b is None else (a + b) / 2


def pooled(analyses, value, values):
    """The corpus's figure: every file's bits over all their values, as the page pools them."""
    bits = sum(value(a) * values(a) for a in analyses)
    return bits / sum(values(a) for a in analyses)


def test_the_gap_to_a_reference_coder_per_file_per_second_and_over_the_corpus(
        browser, recordings, tmp_path):
    (options, files), folder = recordings["gap"], recordings["FOLDER"]
    report = open_report(browser, recordings, "gap", tmp_path)
    analyses = [analysis for _, analysis in tool_figures(options, files, folder)]
    reference = analyses[0]["reference"]
    name = reference_name(reference)
    assert (name, reference["library"]) == ("flac -8", "libFLAC")
    # The ladder runs R3 -> R4 -> R5 -> the reference coder, whose bar is both channels' alone
    # (assert_explanation_figures checks every figure and step against the tool's).
    ladder = browser.execute_script("""
        const entry = window.stereoRatioReport.charts.find(
            (c) => c.file === 0 && c.kind === 'ladder');
        return {stages: entry.stages, steps: entry.steps,
                bars: entry.chart.data.datasets.map((d) => d.data)};""")
    assert ladder["stages"][5:8] == ["R4", "R5", "reference"]
    assert [bars[7] for bars in ladder["bars"]] == [None, None, reference["bits_per_value"]]
    assert ladder["steps"][7][2] == "\u25A8 " + step_text(f"R5\u2192{name}", "R5", "reference",
                                                          analyses[0], "both")
    assert ladder["steps"][4][0].endswith(": its share of the one model")
    section = browser.find_element("id", "file-1")
    notes = [p.text for p in section.find_elements("css selector", ".ladder p.note")]
    assert any(note.startswith(f"{name}: the same frames coded by libFLAC {reference['version']} "
                               f"({reference['vendor']}), {reference['bytes']} bytes")
               for note in notes), notes

    # Differences over time: the reference coder minus R5, per second, both channels alone.
    pick(browser, "#file-1 .difference-choice select[data-side='to']", "reference")
    pick(browser, "#file-1 .difference-choice select[data-side='from']", "R5")
    chart = browser.execute_script(FILE_TIME_CHART, 0, "differences")
    assert chart["differences"] == {"from": "R5", "to": "reference"}
    assert chart["labels"][1:] == [f"lead: {name} \u2212 R5 (solid)",
                                   f"follow: {name} \u2212 R5 (dashed)",
                                   f"both channels: {name} \u2212 R5 (dotted)"]
    explain, timeline = analyses[0]["explain"], analyses[0]["timeline"]
    rows = {row[0]: row for row in chart["rows"]}
    for segment, start in enumerate(timeline["first_frame"]):
        r5 = mean_or_none(*(explain[c]["segment_bits_per_value"]["R5"][segment]
                            for c in ("lead", "follow")))
        assert rows[start / timeline["sample_rate"]][1:] == [
            None, None, reference["segment_bits_per_value"][segment] - r5]
    note = browser.find_element("css selector", "#file-1 p.note.differences").text
    assert note.startswith(f"Gaps: {name} codes both channels together: only the both-channels "
                           "line")
    save_parts_screenshot(browser, ["#file-1 .difference-choice", "#file-1 p.note.differences"],
                          "gap-differences")

    # The recording whose channels are inverted: its anti-phase seconds shaded and named as the
    # identical ones are.
    inverted = analyses[1]["explain"]
    assert inverted["correlation"][2:4] == [-1.0, -1.0]
    bands = browser.execute_script(FILE_TIME_CHART, 1, "inter-channel")["bands"]
    assert bands == [{"word": "anti-phase", "first": 2, "last": 3},
                     {"word": "identical", "first": 4, "last": 5}]
    text = browser.find_element("css selector", "#file-2 p.note.anti-phase").text
    assert text == ("In anti-phase: the channels are in anti-phase in 2 segments (the first at "
                    "0:02.000), a correlation of \u22121, the one channel the other inverted "
                    "(shaded, marked \"anti-phase\").")

    # Over the corpus: every file's values pooled, stage by stage.
    corpus = browser.execute_script("""
        const entry = window.stereoRatioReport.charts.find((c) => c.kind === 'corpus-ladder');
        return {stages: entry.stages, bars: entry.chart.data.datasets.map((d) => d.data)};""")
    values = lambda a: a["frames"] - 1
    at = corpus["stages"].index
    assert corpus["bars"][0][at("R4")] == pytest.approx(pooled(
        analyses, lambda a: stage_value(a, "lead", "R4"), values), rel=1e-12)
    assert corpus["bars"][2][at("R3")] == pytest.approx(pooled(
        analyses, lambda a: stage_value(a, "both", "R3"), lambda a: 2 * values(a)), rel=1e-12)
    assert corpus["bars"][2][at("reference")] == pytest.approx(
        8 * sum(a["reference"]["bytes"] for a in analyses) / sum(2 * a["frames"] for a in analyses),
        rel=1e-12)
    save_parts_screenshot(browser, ["#file-1 .ladder"], "gap-ladder")
    save_parts_screenshot(browser, ["#file-1 .ladder .chart-box"], "gap-ladder-chart")
    assert_every_chart_drawn(browser)
    assert_no_errors_and_no_requests(browser, report)


def test_recordings_compared_with_a_rung_and_one_minus_the_other(browser, recordings, tmp_path):
    (options, files), folder = recordings["gap"], recordings["FOLDER"]
    report = open_report(browser, recordings, "gap", tmp_path)
    analyses = [analysis for _, analysis in tool_figures(options, files, folder)]
    names = [f"{k + 1}. {shown_name(name)}" for k, name in enumerate(files)]

    def compared(kind):
        return next(chart for chart in browser.execute_script(COMPARED) if chart["kind"] == kind)

    def choose(rung):
        radio = browser.find_element("css selector",
                                     f"#compare .rung-choice input[data-rung='{rung}']")
        browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", radio)
        radio.click()

    def at(analysis, time):
        """The segment of a file holding a time, or None past its end."""
        timeline = analysis["timeline"]
        starts = [start / timeline["sample_rate"] for start in timeline["first_frame"]]
        if time >= analysis["frames"] / timeline["sample_rate"]:
            return None
        return max(k for k, start in enumerate(starts) if start <= time)

    # As coded at first (the earlier tests read it); then R4: each file's two channels, named.
    assert compared("compare-bits")["figure"] == "coded"
    choose("R4")
    overlay = compared("compare-bits")
    assert overlay["figure"] == "R4"
    assert overlay["labels"][1:] == [
        f"{names[0]}, lead R4 (solid, circles)", f"{names[0]}, follow R4 (dashed, circles)",
        f"{names[1]}, lead R4 (solid, squares)", f"{names[1]}, follow R4 (dashed, squares)"]
    for row in overlay["rows"]:
        for k, analysis in enumerate(analyses):
            segment = at(analysis, row[0])
            assert row[1 + 2 * k:3 + 2 * k] == [
                None if segment is None else
                analysis["explain"][c]["segment_bits_per_value"]["R4"][segment]
                for c in ("lead", "follow")]
    # One recording minus the other, on the same axis, each from its start: the second minus
    # the first until the shorter ends.
    difference = compared("compare-differences")
    assert difference["labels"][1:] == [
        f"{names[1]} \u2212 {names[0]}, {figure}: R4 ({dash})"
        for figure, dash in (("lead", "solid"), ("follow", "dashed"), ("both channels", "dotted"))]

    def figures_at(analysis, segment):
        figures = [analysis["explain"][c]["segment_bits_per_value"]["R4"][segment]
                   for c in ("lead", "follow")]
        return figures + [mean_or_none(*figures)]

    def assert_minus(rows, minuend, subtrahend):
        for row in rows:
            a, b = at(analyses[subtrahend], row[0]), at(analyses[minuend], row[0])
            want = [None] * 3 if a is None or b is None else [
                y - x for x, y in zip(figures_at(analyses[subtrahend], a),
                                      figures_at(analyses[minuend], b))]
            assert row[1:] == pytest.approx(want, rel=1e-12), row[0]

    assert_minus(difference["rows"], 1, 0)
    assert "the difference ends with the shorter recording, 2. inverted.wav, at 0:06.000" in \
        browser.find_element("id", "compare").text
    # The reader picks the other way round.
    pick(browser, "#compare select[data-side='minuend']", "0")
    pick(browser, "#compare select[data-side='subtrahend']", "1")
    swapped = compared("compare-differences")
    assert swapped["labels"][1].startswith(f"{names[0]} \u2212 {names[1]}, lead: R4")
    assert_minus(swapped["rows"], 0, 1)
    # The reference coder: a line per file, both channels together.
    choose("reference")
    assert compared("compare-bits")["labels"][1:] == [
        f"{names[k]}, flac -8, both channels (dotted, {mark})"
        for k, mark in enumerate(("circles", "squares"))]
    assert [chart["kind"] for chart in browser.execute_script(COMPARED)] == [
        "compare-bits", "compare-differences", "compare-ladder", "compare-ladder"]
    choose("R4")
    save_parts_screenshot(browser, ["#compare"], "gap-compared")
    save_parts_screenshot(browser, ["#compare .rung-choice", "#compare .timeline-chart[data-kind="
                                    "'compare-differences'] + .timeline-legend"],
                          "gap-compared-charts")
    assert_every_chart_drawn(browser)
    assert_no_errors_and_no_requests(browser, report)


# Every tick label of every chart, as drawn: Chart.js's scales' and dygraphs' axis labels.
TICK_LABELS = """
    const labels = [];
    for (const entry of window.stereoRatioReport.charts) {
      if (entry.library === 'Chart.js') {
        for (const scale of Object.values(entry.chart.scales)) {
          if (scale.type !== 'linear') continue;
          labels.push(...scale.ticks.map((t) => [entry.kind, 'Chart.js ' + scale.id, t.label]));
        }
      } else {
        for (const node of entry.chart.graphDiv.querySelectorAll('.dygraph-axis-label')) {
          const axis = node.classList.contains('dygraph-axis-label-x') ? 'x' : 'y';
          labels.push([entry.kind, axis, node.textContent]);
        }
      }
    }
    return labels;"""


def test_ticks_are_plain_an_hour_reads_h_mm_ss_and_costs_start_at_0(browser, recordings,
                                                                     tmp_path):
    # Two recordings past an hour, whose coder overhead is below 0.0001 bits per value.
    report = open_report(browser, recordings, "hours", tmp_path)
    # The differences of as coded and R3 ideal per segment: the coder's overhead, tiny too.
    for file in (1, 2):
        pick(browser, f"#file-{file} .difference-choice select[data-side='to']", "coded")
        pick(browser, f"#file-{file} .difference-choice select[data-side='from']", "R3")
    labels = browser.execute_script(TICK_LABELS)
    assert len(labels) > 200
    # Plain digits, never an exponent ("1.400000E-5", "7.00e-5").
    assert [label for label in labels if re.search(r"\d[eE][-+]?\d", label[2])] == []
    coder = [label for kind, axis, label in labels if kind == "stage" and axis == "Chart.js y"
             and label.startswith("0.0000")]
    assert coder, labels
    # Every time axis in h:mm:ss: the recordings pass an hour.
    times = [label for kind, axis, label in labels if axis == "x"]
    assert times and all(re.fullmatch(r"\d+:\d\d:\d\d(\.\d+)?", t) for t in times), times
    assert "1:00:00" in times
    xlabels = {text for text in browser.execute_script(
        "return [...document.querySelectorAll('.dygraph-xlabel')].map((n) => n.textContent)")}
    assert xlabels == {"time (h:mm:ss)", "time from each recording's start (h:mm:ss)"}
    # Zoomed into a few seconds around the hour, still h:mm:ss, with fractions where needed.
    zoomed = browser.execute_script("""
        const g = window.stereoRatioReport.charts.find(
            (c) => c.file === 0 && c.kind === 'bits').chart;
        g.updateOptions({dateWindow: [3599.5, 3600.5]});
        return [...g.graphDiv.querySelectorAll('.dygraph-axis-label-x')].map(
            (n) => n.textContent);""")
    assert "1:00:00.0" in zoomed, zoomed
    assert all(re.fullmatch(r"\d:\d\d:\d\d\.\d", t) for t in zoomed), zoomed
    # A cost's axis from 0: the bits per value over time (a file's and the comparison's), the
    # ratios, the ladders.
    ranges = browser.execute_script("""
        return window.stereoRatioReport.charts.map((c) => [c.kind, c.library === 'dygraphs' ?
            c.chart.yAxisRange(0)[0] : (c.chart.scales.x.type === 'linear' ?
                                        [c.chart.scales.x.min, c.chart.scales.y.min] : null)]);""")
    for kind, low in ranges:
        if kind in ("bits", "compare-bits"):
            assert low <= 0, kind
        elif kind in ("scatter", "ladder", "corpus-ladder", "compare-ladder"):
            assert low[0] == 0 and (kind != "scatter" or low[1] == 0), (kind, low)
    save_screenshot(browser, "hours")
    assert_no_errors_and_no_requests(browser, report)


def test_the_corpus_table_scrolls_in_its_box_a_files_name_in_view(browser, recordings, tmp_path):
    report = open_report(browser, recordings, "explained corpus", tmp_path)
    # A window lower than the table: the box, not the page, scrolls it.
    browser.set_window_size(WINDOW[0], 420)
    try:
        box = browser.find_element("css selector", ".table-scroll.corpus")
        browser.execute_script("arguments[0].scrollIntoView({block: 'start'})", box)

        def geometry():
            return browser.execute_script("""
                const box = arguments[0];
                const rect = (n) => { const r = n.getBoundingClientRect();
                                      return {left: r.left, right: r.right, top: r.top,
                                              bottom: r.bottom}; };
                const heads = box.querySelectorAll('thead tr:last-child th');
                const names = box.querySelectorAll('tbody td[data-column="file"]');
                return {box: rect(box), window: window.innerHeight,
                        wide: box.scrollWidth > box.clientWidth,
                        tall: box.scrollHeight > box.clientHeight,
                        name: rect(names[names.length - 1]), head: rect(box.querySelector('thead')),
                        last_step: rect(heads[heads.length - 1])};""", box)

        at_start = geometry()
        # The steps' columns are wider than the page and the rows taller than the window: they
        # scroll inside the box, whose whole height (its scroll bar too) stands in the window.
        assert at_start["wide"] and at_start["tall"]
        assert at_start["box"]["bottom"] <= at_start["window"]
        browser.execute_script("""
            arguments[0].scrollLeft = arguments[0].scrollWidth;
            arguments[0].scrollTop = arguments[0].scrollHeight;""", box)
        at_end = geometry()
        # The last column in view, the headings still on top, and the last file's name still at
        # the box's left.
        assert at_end["last_step"]["right"] <= at_end["box"]["right"] + 1
        assert abs(at_end["head"]["top"] - at_end["box"]["top"]) <= 2
        assert abs(at_end["name"]["left"] - at_end["box"]["left"]) <= 2
        assert at_end["name"]["bottom"] <= at_end["box"]["bottom"]
        save_parts_screenshot(browser, [".table-scroll.corpus"], "corpus-table-scrolled")
    finally:
        browser.set_window_size(*WINDOW)
    assert_no_errors_and_no_requests(browser, report)
