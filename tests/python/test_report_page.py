"""The --report page in a real browser: headless Chromium, driven by Selenium, opens the reports
of one file, of a corpus of three (one of them damaged), of a file with a channel cut short and of
a one-second recording, and checks that the page logs no error, makes no request, draws every
chart, shows the tool's own figures, and that the corpus chart's points lead to their sections.
A screenshot of each report goes to SR_SCREENSHOT_DIR (the build tree's report-screenshots).

Skipped only when the browser packages are missing (Debian: chromium chromium-driver
python3-selenium).
"""
import base64
import json
import os
import pathlib
import shutil
import tempfile
from decimal import ROUND_HALF_UP, Decimal

import pytest
from support import (VECTORS_DIR, quiet_with_a_loud_start, read_raw_frames, run_tool,
                     tool_environment, write_raw, write_wav)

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


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    """The reports' files, named as the tool is given them from the folder they are in (FOLDER)."""
    folder = tmp_path_factory.mktemp("recordings")
    demo = read_raw_frames(VECTORS_DIR.parent.parent / "examples" / "demo.raw")
    write_wav(folder / "demo.wav", demo)
    (folder / "damaged.wav").write_bytes((folder / "demo.wav").read_bytes()[:40])
    (folder / "sine.raw").write_bytes((VECTORS_DIR / "n20000_sine_correlated.raw").read_bytes())
    write_raw(folder / "loud start.raw", quiet_with_a_loud_start())
    write_wav(folder / "one second.wav", demo[:44100], rate=44100)
    return {
        "FOLDER": folder,
        "one file": ["demo.wav"],
        "corpus": ["demo.wav", "damaged.wav", "sine.raw"],
        "cut channel": ["loud start.raw"],
        "one second": ["one second.wav"],
    }


def ratio_text(value, decimals=6):
    return format(Decimal(value).quantize(Decimal(1).scaleb(-decimals), rounding=ROUND_HALF_UP), "f")


def analysis_of(file, folder, options=()):
    """The --analyze document with the timeline the report has: one-second segments."""
    return json.loads(run_tool("--analyze", "--segment=0", *options, file, cwd=folder).stdout)


def tool_figures(files, folder, options=()):
    """What the tool says of each file: its TSV row and, when measured, its --analyze document."""
    table = run_tool("-f", "tsv", *options, *files, cwd=folder).stdout.splitlines()
    header = table[0].split("\t")
    figures = []
    for file, line in zip(files, table[1:]):
        row = dict(zip(header, line.split("\t")))
        figures.append((row, analysis_of(file, folder, options) if row["status"] != "error"
                        else None))
    return figures


def open_report(browser, files, folder, name, tmp_path, options=()):
    report = tmp_path / f"{name.replace(' ', '-')}.html"
    done = run_tool("--report", report, *options, *files, cwd=folder)
    assert report.exists(), done.stderr
    browser.get_log("browser")  # what an earlier page left
    browser.get_log("performance")
    browser.get(report.as_uri())
    WebDriverWait(browser, 30).until(
        lambda b: b.execute_script("return document.readyState") == "complete")
    # Each section's charts are drawn when it comes into view.
    for section in browser.find_elements("css selector", "section.recording"):
        browser.execute_script("arguments[0].scrollIntoView()", section)
    expected = browser.execute_script("""
        const data = window.stereoRatioReport.data.files;
        const measured = data.filter((f) => f.analysis !== null);
        let charts = measured.length > 0 && data.length > 1 ? 1 : 0;
        for (const f of measured) charts += f.analysis.timeline ? 6 : 3;
        return charts;""")
    WebDriverWait(browser, 30).until(
        lambda b: b.execute_script("return window.stereoRatioReport.charts.length") == expected)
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


def assert_figures_are_the_tools(browser, files, folder, options=()):
    figures = tool_figures(files, folder, options)
    cells = table_cells(browser)
    assert len(cells) == len(files)
    for index, ((row, analysis), shown) in enumerate(zip(figures, cells)):
        assert shown["file"] == row["file"]
        assert shown["status"] == row["status"]
        assert shown["error"] == row["error"]
        if analysis is None:
            assert shown["lead_ratio"] == "\u2014"
            continue
        if row["first_frame"] == "0" and row["frames"] == row["input_frames"]:
            assert shown["frames"] == row["frames"]
        assert shown["format"] == row["container"]
        assert (shown["lead_ratio"], shown["follow_ratio"]) == (row["lead_ratio"], row["follow_ratio"])
        assert (shown["lead_bits"], shown["follow_bits"]) == (
            row["lead_bits_per_value"], row["follow_bits_per_value"])
        if row["duration"]:
            assert shown["duration"] == ratio_text(Decimal(row["duration"]), 3) + " s"
        assert_file_section_figures(browser, index, analysis)


def assert_file_section_figures(browser, index, analysis):
    shown = browser.execute_script("""
        const index = arguments[0];
        const section = document.getElementById('file-' + (index + 1));
        const tables = section.querySelectorAll('details table');
        const rows = (table) => Array.from(table.tBodies[0].rows).map(
            (tr) => Array.from(tr.cells).map((td) => td.textContent));
        const charts = {};
        for (const entry of window.stereoRatioReport.charts) {
          if (entry.file !== index) continue;
          if (entry.library === 'Chart.js') {
            charts[entry.kind] = entry.chart.data.datasets.map((d) => d.data);
          } else {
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
        return {model: rows(tables[0]), coefficients: rows(tables[1]), charts: charts};""", index)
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
            assert bits[time][3:] == [analysis["lead"]["bits_per_value"],
                                      analysis["follow"]["bits_per_value"]]
        # A channel cut short: its last step ends at its cut, where the chart has a row.
        for column, channel in ((1, "lead"), (2, "follow")):
            coded = analysis[channel]["coded_values"]
            if coded < analysis["frames"] - 1:
                assert bits[(coded + 1) / timeline["sample_rate"]][column] is None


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
        assert heading.endswith(point["name"])
    return len(points)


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


@pytest.mark.parametrize("name", ["one file", "corpus", "cut channel", "one second"])
def test_report_opens_draws_and_shows_the_tools_figures(browser, recordings, tmp_path, name):
    files, folder = recordings[name], recordings["FOLDER"]
    report = open_report(browser, files, folder, name, tmp_path)
    assert_every_chart_drawn(browser)
    assert_figures_are_the_tools(browser, files, folder)
    if name == "one file":
        assert_timeline_zooms_together(browser)
    if len(files) > 1:
        measured = sum(1 for row, _ in tool_figures(files, folder) if row["status"] != "error")
        assert assert_points_lead_to_their_sections(browser) == measured
        browser.execute_script("window.scrollTo(0, 0)")
    save_screenshot(browser, name)
    assert_no_errors_and_no_requests(browser, report)


def test_an_excerpt_shows_which_frames_were_measured_on_the_files_time_axis(browser, recordings,
                                                                            tmp_path):
    # The second second of demo.wav: 44100 frames from frame 44100, its timeline at 1 s to 2 s.
    files, folder = recordings["one file"], recordings["FOLDER"]
    options = ("--skip=1s", "--until=+1s")
    report = open_report(browser, files, folder, "excerpt", tmp_path, options)
    assert_every_chart_drawn(browser)
    assert_figures_are_the_tools(browser, files, folder, options)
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


def test_the_table_sorts_by_a_column_and_back(browser, recordings, tmp_path):
    open_report(browser, recordings["corpus"], recordings["FOLDER"], "sorted", tmp_path)
    header = browser.find_element("css selector", "#corpus-table th:nth-child(6) button")  # lead ratio
    header.click()
    ascending = [row["lead_ratio"] for row in table_cells(browser)]
    header.click()
    descending = [row["lead_ratio"] for row in table_cells(browser)]
    measured = sorted(r for r in ascending if r != "\u2014")
    assert ascending == measured + ["\u2014"]  # a file without the figure goes last either way
    assert descending == measured[::-1] + ["\u2014"]
