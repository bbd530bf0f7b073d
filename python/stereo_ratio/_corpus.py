"""_corpus.py - many files measured into one pandas DataFrame, the tool's table: in threads here,
or as tasks on a Dask cluster; and the corpus summary a study reports.

The rows are made by the tool's own code (stereo_ratio._core.measure_row gives each file's
-f jsonl row), and the columns are the tool's header (stereo_ratio._core.table_columns), so a
column the tool gains reaches the DataFrame without a change here: DTYPES fixes the dtype of
the columns known today, and a new one takes the dtype its values call for (see _dtype_for).
"""
import concurrent.futures
import math
import os
import stat
import warnings

from . import _core
from ._errors import exception_for

# Each known column's dtype. Counts are pandas' nullable Int64 (<NA> where the tool's table has
# an empty cell: a file that was not measured, raw input's sample_rate), figures float64 (NaN
# where the table is empty: not measured, no rate, digital silence's levels, a rung without a
# figure), text pandas' string dtype (<NA> where empty) and converted the nullable boolean.
_INTS = ("frames", "lead_verified", "follow_verified", "lead_defect", "follow_defect",
         "sample_rate", "lead_clipped", "follow_clipped", "first_frame", "input_frames") + tuple(
    f"{channel}_r{rung}_unsolved" for rung in range(1, 6) for channel in ("lead", "follow")) + (
    "reference_bytes",)
_TEXTS = ("file", "status", "error", "container", "encoding", "reference_coder",
          "reference_library")
_FLOATS = ("lead_ratio", "follow_ratio", "duration", "lead_bits_per_value",
           "follow_bits_per_value", "lead_peak_dbfs", "follow_peak_dbfs", "lead_rms_dbfs",
           "follow_rms_dbfs") + tuple(
    f"{channel}_{figure}_bits_per_value"
    for figure in ("r0", "r1", "r2", "r3", "r4", "entropy", "r5", "r4_residuals")
    for channel in ("lead", "follow")) + tuple(
    f"both_{figure}_bits_per_value"
    for figure in ("r0", "r1", "r2", "r3", "r4", "r5", "r4_residuals", "coded", "entropy")) + (
    "reference_bits_per_value", "reference_ratio")
DTYPES = {**{column: "Int64" for column in _INTS}, **{column: "string" for column in _TEXTS},
          **{column: "float64" for column in _FLOATS}, "converted": "boolean"}

ERRORS = ("row", "raise")


def pandas():
    """pandas, imported when first needed: the package imports without it."""
    try:
        import pandas as module
    except ImportError as error:
        raise ImportError("measure_many and summarize make pandas DataFrames and need pandas "
                          "(Debian: python3-pandas; pip: pandas)") from error
    return module


def _dtype_for(column, values):
    """A column's dtype: DTYPES', or for a column not known here the one its values call for
    (whole numbers Int64, other numbers float64, True/False boolean, text string)."""
    if column in DTYPES:
        return DTYPES[column]
    present = [value for value in values if value is not None]
    if present and all(isinstance(value, bool) for value in present):
        return "boolean"
    if present and all(isinstance(value, int) and not isinstance(value, bool)
                       for value in present):
        return "Int64"
    if present and all(isinstance(value, (int, float)) and not isinstance(value, bool)
                       for value in present):
        return "float64"
    if present and all(isinstance(value, str) for value in present):
        return "string"
    return "object"


def frame(rows, columns):
    """The DataFrame of rows (dicts as the tool's JSON Lines rows hold them: None for an empty
    cell), columns in order (then any a row has beyond them), one row per dict, dtypes fixed."""
    pd = pandas()
    import numpy as np
    columns = list(columns)
    for row in rows:
        columns += [column for column in row if column not in columns]
    data = {}
    for column in columns:
        values = [row.get(column) for row in rows]
        dtype = _dtype_for(column, values)
        if dtype == "float64":
            data[column] = np.array([math.nan if value is None else value for value in values],
                                    dtype=np.float64)
        else:
            data[column] = pd.array(values, dtype=dtype)
    return pd.DataFrame(data, columns=columns, index=pd.RangeIndex(len(rows)))


def file_label(path):
    """A path as the table's file column holds it: the path as given, as str (bytes that are
    not UTF-8 as os.fsdecode gives them)."""
    return os.fsdecode(os.fspath(path))


def row_for(measured_path, data, options, stop=None):
    """(the tool's row for one file as a dict, None or the Failure arguments). options: _core's
    (raw, header_bytes, swap, follow, lead, convert, checksums, threads, timeline, excerpt)."""
    return _core.measure_row(measured_path, data, *options, stop)


class _NoBar:
    def update(self, count):
        pass

    def close(self):
        pass


class _CalledBar:
    """progress given as a callable: called with (files done, files in all) after each file."""

    def __init__(self, call, total):
        self.call, self.total, self.done = call, total, 0

    def update(self, count):
        self.done += count
        self.call(self.done, self.total)

    def close(self):
        pass


def progress_bar(progress, total):
    """What shows the files done: a tqdm bar (on stderr) where tqdm is installed and progress is
    True, the callable progress, or nothing."""
    if callable(progress):
        return _CalledBar(progress, total)
    if not progress:
        return _NoBar()
    try:
        from tqdm import tqdm
    except ImportError:
        return _NoBar()
    return tqdm(total=total, unit="file", desc="measuring", dynamic_ncols=True)


class _Failures:
    """For errors="raise": the failure of the first file, in the order given, that failed. It is
    raised once every file before it is done; the files after it need not be measured."""

    def __init__(self, count, errors):
        self.raising = errors == "raise"
        self.index, self.failure = None, None
        self.done = [False] * count
        self.undone = 0  # the first file not done

    def skips(self, index):
        """Whether the file at index need not be measured: a file before it failed."""
        return self.index is not None and index > self.index

    def finish(self, index, failure):
        """Notes that the file at index is done; raises the failure to raise, once it is known."""
        if failure is not None and self.raising and (self.index is None or index < self.index):
            self.index, self.failure = index, failure
        self.done[index] = True
        while self.undone < len(self.done) and self.done[self.undone]:
            self.undone += 1
        if self.index is not None and self.undone > self.index:
            raise exception_for(_core.Failure(*self.failure))


def measure_here(paths, labels, options, jobs, bar, errors):
    """Each path's row, in order, measured in a pool of jobs threads (the GIL is released while a
    file is measured). Ctrl-C, or an error to raise, raises the library's stop flag for every
    measurement in flight, drops those not begun, waits for the threads and propagates."""
    stop = _core.StopFlag()
    failures = _Failures(len(paths), errors)
    rows = [None] * len(paths)

    def measure(index):
        if stop.is_set() or failures.skips(index):
            return None, None
        return row_for(paths[index], None, options, stop)

    pool = concurrent.futures.ThreadPoolExecutor(max(1, min(jobs, len(paths))),
                                                 thread_name_prefix="stereo_ratio")
    try:
        futures = {pool.submit(measure, index): index for index in range(len(paths))}
        for future in concurrent.futures.as_completed(futures):
            index = futures[future]
            row, failure = future.result()
            if row is not None:
                row["file"] = labels[index]
                rows[index] = row
                bar.update(1)
            failures.finish(index, failure)
    except BaseException:
        stop.set()
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
    return rows


def _task_row(measured_path, data, file_options, threads):
    """A Dask task: one file's row and failure, measured on a worker (file_options: plain
    Python values, which pickle; checked here again by the package's own code)."""
    from . import _file_options
    options = _file_options(**file_options)
    return row_for(measured_path, data, options[:7] + (threads,) + options[7:])


def _file_bytes(path):
    """A regular file's bytes, read here to send to a worker; None for anything else (a
    missing file, a directory, a FIFO, ...), which is measured here instead, so that its row
    says what the tool says of it."""
    try:
        # Without blocking: opening a FIFO that nobody writes to would wait for a writer.
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            return None
        with open(descriptor, "rb", closefd=False) as file:
            return file.read()
    except OSError:  # a read that failed: measured here, it fails as the tool says
        return None
    finally:
        os.close(descriptor)


def measure_on(client, paths, labels, file_options, threads, bar, errors, retries, send_bytes,
               local_options):
    """Each path's row, in order, measured as one Dask task per file on client's cluster.

    A task whose worker dies is run again by the scheduler on another (and retries more times
    when the task itself raises), and each row comes from its own file's future: none is lost and
    none comes twice. Paths are sent as absolute paths, which the workers open themselves (a
    shared file system); with send_bytes the files are read here and their bytes sent, a few
    files ahead of the workers (twice as many as they have threads), so that memory holds only
    those."""
    from distributed import as_completed
    failures = _Failures(len(paths), errors)
    rows = [None] * len(paths)
    futures = {}
    pending = iter(range(len(paths)))
    completed = as_completed()

    def finish(index, row, failure):
        row["file"] = labels[index]
        rows[index] = row
        bar.update(1)
        failures.finish(index, failure)
        if failures.index is not None:  # the files after it need no measuring
            later = [future for future, at in futures.items() if at > failures.index]
            for future in later:
                del futures[future]
            if later:
                client.cancel(later)

    def submit_next():
        """Submits the next file's task (or measures it here); False when none is left."""
        for index in pending:
            if failures.skips(index):
                return False
            if not send_bytes:
                future = client.submit(_task_row, os.path.abspath(paths[index]), None,
                                       file_options, threads, pure=False, retries=retries)
            else:
                data = _file_bytes(paths[index])
                if data is None:
                    finish(index, *row_for(paths[index], None, local_options))
                    continue
                # The bytes go with the task, kept by the scheduler, so that a worker dying
                # loses nothing (scattered data would die with it): Dask's advice to scatter
                # large arguments does not apply.
                with warnings.catch_warnings():
                    warnings.filterwarnings("ignore", "Large object of size",
                                            category=UserWarning)
                    future = client.submit(_task_row, paths[index], data, file_options, threads,
                                           pure=False, retries=retries)
            futures[future] = index
            completed.add(future)
            return True
        return False

    try:
        if send_bytes:
            for _ in range(2 * max(1, sum(client.nthreads().values()))):
                if not submit_next():
                    break
        else:
            while submit_next():
                pass
        for future in completed:
            if future not in futures:  # cancelled: after a failure to raise
                continue
            finish(futures.pop(future), *future.result())
            if send_bytes:
                submit_next()
            if not futures:  # nothing in flight, nothing left to send
                break
    finally:
        if futures:
            client.cancel(list(futures))
    return rows


_STATUSES = ("ok", "cut", "mismatch", "error")


def _coded_bytes(ratio, frames):
    """A channel's coded bytes from its ratio, bytes / (2 * frames) rounded once: the nearest
    whole number to ratio * 2 * frames, exactly (the error is far below half a byte)."""
    return int(round(ratio * (2 * frames)))


def _mean(values):
    """The mean of values summed in order, one addition at a time, then divided by their count;
    NaN when any is missing (not finite) or there are none."""
    total = 0.0
    for value in values:
        if value is None or not math.isfinite(value):
            return math.nan
        total += value
    return total / len(values) if values else math.nan


def _summary_row(rows, figures):
    """One summary row over the table rows rows (dicts), figures the bits-per-value figures to
    average ("bits_per_value", "r0_bits_per_value", ...)."""
    summary = {"files": len(rows)}
    for status in _STATUSES:
        summary[status] = sum(1 for row in rows if row["status"] == status)
    measured = [row for row in rows if row["status"] == "ok"]
    summary["frames"] = sum(row["frames"] for row in measured)
    durations = [row["duration"] for row in measured]
    summary["duration"] = (_total(durations) if measured and all(
        value is not None and math.isfinite(value) for value in durations) else math.nan)
    raw = sum(2 * row["frames"] for row in measured)
    coded = {channel: sum(_coded_bytes(row[f"{channel}_ratio"], row["frames"])
                          for row in measured) for channel in ("lead", "follow")}
    for channel in ("lead", "follow"):
        summary[f"{channel}_ratio_by_bytes"] = coded[channel] / raw if raw else math.nan
    summary["ratio_by_bytes"] = (coded["lead"] + coded["follow"]) / (2 * raw) if raw else math.nan
    for figure in figures:
        for channel in ("lead", "follow"):
            summary[f"{channel}_mean_{figure}"] = _mean(
                [row[f"{channel}_{figure}"] for row in measured])
        summary[f"mean_{figure}"] = _mean(
            [row[f"{channel}_{figure}"] for row in measured for channel in ("lead", "follow")])
    return summary


def _total(values):
    total = 0.0
    for value in values:
        total += value
    return total


def _present(value):
    """A DataFrame cell as the tool's JSON row holds it: None for NA and NaN, Python numbers."""
    pd = pandas()
    if value is None or value is pd.NA or (isinstance(value, float) and math.isnan(value)):
        return None
    if hasattr(value, "item"):  # numpy scalars
        return value.item()
    return value


def summarize(table, group_by=None):
    """The totals a study reports over a table of measure_many (or the tool's table read into a
    DataFrame with the same columns), as a DataFrame: one row, or with group_by one row per
    group, sorted by the group's key.

    group_by: None; "folder" (each file's folder, as os.path.dirname gives it from the file
    column); or the name of a column of table (e.g. "container", or one the caller added, such
    as a genre).

    Columns, in order (the group's key first, in a column named as group_by):
      files                  the rows
      ok, cut, mismatch, error   the rows of each status
      frames                 the frames of the rows measured cleanly (status ok): all that
                             follows is over those rows alone, whose figures compare
      duration               their seconds, summed in row order; NaN when any of them has no
                             sample rate (raw input), rather than a total that leaves it out
      lead_ratio_by_bytes, follow_ratio_by_bytes, ratio_by_bytes
                             all coded bytes over all raw bytes (2 per frame and channel): each
                             channel's, and both channels' together
      lead_mean_bits_per_value, follow_mean_bits_per_value, mean_bits_per_value
                             the mean of the per-file bits per value of each channel, and of both
                             channels' figures (2 per file) together
    and when the table has the --explain columns (explain=True), the same three means for each
    rung and the entropy: lead_mean_r0_bits_per_value, follow_mean_r0_bits_per_value,
    mean_r0_bits_per_value, ... mean_entropy_bits_per_value.

    Each channel's coded bytes are recovered exactly from its ratio and frames (the ratio is the
    bytes over 2 per frame, rounded once); each ratio is one division of two whole numbers. Means
    add the per-file figures in row order, one addition at a time (lead then follow in each row
    for both channels), and divide once by their count; a mean is NaN when a row it covers has no
    figure (a rung without one, such as R4 without a timeline) or when no row is ok. Counts are
    Int64, the others float64.
    """
    pd = pandas()
    columns = list(table.columns)
    records = [{column: _present(value) for column, value in zip(columns, values)}
               for values in table.itertuples(index=False, name=None)]
    figures = ["bits_per_value"] + [
        f"{rung}_bits_per_value" for rung in ("r0", "r1", "r2", "r3", "r4", "entropy")
        if f"lead_{rung}_bits_per_value" in columns]
    if group_by is None:
        summaries = [_summary_row(records, figures)]
        keys = None
    else:
        if group_by == "folder" and "folder" not in columns:
            key_of = lambda row: os.path.dirname(row["file"])  # noqa: E731
        elif group_by in columns:
            key_of = lambda row: row[group_by]  # noqa: E731
        else:
            raise KeyError(f"group_by={group_by!r}: give 'folder' or one of the table's columns")
        groups = {}
        for row in records:
            groups.setdefault(key_of(row), []).append(row)
        keys = sorted(groups, key=lambda key: (key is None, "" if key is None else key))
        summaries = [_summary_row(groups[key], figures) for key in keys]
    result = frame(summaries, list(summaries[0]))
    for column in ("files",) + _STATUSES + ("frames",):
        result[column] = result[column].astype("Int64")
    if keys is not None:
        result.insert(0, group_by, pd.array(keys, dtype=table[group_by].dtype
                                            if group_by in columns else "string"))
    return result
