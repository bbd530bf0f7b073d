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
import time
import warnings

from . import _core
from ._errors import exception_for

# Each known column's dtype. Counts are pandas' nullable Int64 (<NA> where the tool's table has
# an empty cell: a file that was not measured, raw input's sample_rate), figures float64 (NaN
# where the table is empty: not measured, no rate, digital silence's levels, a rung without a
# figure), text pandas' string dtype (<NA> where empty) and converted the nullable boolean.
_INTS = ("frames", "lead_verified", "follow_verified", "lead_defect", "follow_defect",
         "sample_rate", "lead_clipped", "follow_clipped", "first_frame", "input_frames",
         "lead_stream_bytes", "follow_stream_bytes", "file_size") + tuple(
    f"{channel}_r{rung}_unsolved" for rung in range(1, 6) for channel in ("lead", "follow")) + (
    "reference_bytes",)
_TEXTS = ("file", "status", "error", "container", "encoding", "audio_md5", "file_mtime",
          "reference_coder", "reference_library")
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


def row_for(measured_path, data, options, stop=None, file_stat=None, label=None):
    """(the tool's row for one file as a dict, None or the Failure arguments, the row's text in
    each table format: {"tsv": bytes, "csv": bytes, "jsonl": bytes}). options: _core's (raw,
    header_bytes, swap, follow, lead, convert, checksums, threads, timeline, excerpt); label,
    when given, the path as the caller gave it, which the row and any error name in place of
    measured_path (a path made absolute for a cluster's worker)."""
    return _core.measure_row(measured_path, data, *options, stop, file_stat, label)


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


def measure_here(paths, labels, options, jobs, bar, errors, done=None):
    """Each path's row, in order, measured in a pool of jobs threads (the GIL is released while a
    file is measured). Ctrl-C, or an error to raise, raises the library's stop flag for every
    measurement in flight, drops those not begun, waits for the threads and propagates. done,
    when given, is called with (index, row, lines) as each row comes (not in order)."""
    stop = _core.StopFlag()
    failures = _Failures(len(paths), errors)
    rows = [None] * len(paths)

    def measure(index):
        if stop.is_set() or failures.skips(index):
            return None, None, None
        return row_for(paths[index], None, options, stop)

    pool = concurrent.futures.ThreadPoolExecutor(max(1, min(jobs, len(paths))),
                                                 thread_name_prefix="stereo_ratio")
    try:
        futures = {pool.submit(measure, index): index for index in range(len(paths))}
        for future in concurrent.futures.as_completed(futures):
            index = futures[future]
            row, failure, lines = future.result()
            if row is not None:
                row["file"] = labels[index]
                rows[index] = row
                if done is not None:
                    done(index, row, lines)
                bar.update(1)
            failures.finish(index, failure)
    except BaseException:
        stop.set()
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
    return rows


def _task_row(measured_path, data, file_options, threads, file_stat=None, label=None):
    """A Dask task: one file's row, failure and lines, measured on a worker (file_options: plain
    Python values, which pickle; checked here again by the package's own code); file_stat, with
    bytes sent, the (size, mtime in ns) of the file they were read from; label, the path as
    given where measured_path is its absolute form."""
    from . import _file_options
    options = _file_options(**file_options)
    return row_for(measured_path, data, options[:7] + (threads,) + options[7:], None, file_stat,
                   label)


def _file_bytes(path):
    """A regular file's bytes and its (size, mtime in ns) as opened, read here to send to a
    worker; (None, None) for anything else (a missing file, a directory, a FIFO, ...), which is
    measured here instead, so that its row says what the tool says of it."""
    try:
        # Without blocking: opening a FIFO that nobody writes to would wait for a writer.
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError:
        return None, None
    try:
        status = os.fstat(descriptor)
        if not stat.S_ISREG(status.st_mode):
            return None, None
        with open(descriptor, "rb", closefd=False) as file:
            return file.read(), (status.st_size, status.st_mtime_ns)
    except OSError:  # a read that failed: measured here, it fails as the tool says
        return None, None
    finally:
        os.close(descriptor)


def measure_on(client, paths, labels, file_options, threads, bar, errors, retries, send_bytes,
               local_options, done=None):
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

    def finish(index, row, failure, lines):
        row["file"] = labels[index]
        rows[index] = row
        if done is not None:
            done(index, row, lines)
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
                # The row's text names the path as given, as the tool's table does (a table
                # resumed matches its rows by it), not the absolute path the worker opens.
                future = client.submit(_task_row, os.path.abspath(paths[index]), None,
                                       file_options, threads, None, paths[index], pure=False,
                                       retries=retries)
            else:
                data, file_stat = _file_bytes(paths[index])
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
                                           file_stat, pure=False, retries=retries)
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
    group, sorted by the group's key (numbers by value, text by code point, a missing key
    last). The figures are the tool's own: its --summary (and --group-by) computes them with the
    same code, from the values the table holds.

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
      lead_stream_bytes, follow_stream_bytes
                             their coded bytes, summed
      lead_ratio_by_bytes, follow_ratio_by_bytes, ratio_by_bytes
                             all coded bytes over all raw bytes (2 per frame and channel): each
                             channel's, and both channels' together
      lead_mean_bits_per_value, follow_mean_bits_per_value, mean_bits_per_value
                             the mean of the per-file bits per value of each channel, and of both
                             channels' figures (2 per file) together
    and when the table has the --explain columns (explain=True), the same three means for each
    rung and the entropy: lead_mean_r0_bits_per_value, follow_mean_r0_bits_per_value,
    mean_r0_bits_per_value, ... mean_entropy_bits_per_value.

    Each channel's coded bytes are the table's *_stream_bytes, or in a table without them are
    recovered exactly from its ratio and frames (the ratio is the bytes over 2 per frame,
    rounded once); each ratio is one division of two whole numbers. Means
    add the per-file figures in row order, one addition at a time (lead then follow in each row
    for both channels), and divide once by their count; a mean is NaN when a row it covers has no
    figure (a rung without one, such as R4 without a timeline) or when no row is ok. Counts are
    Int64, the others float64.
    """
    pd = pandas()
    columns = [str(column) for column in table.columns]
    if group_by is not None and group_by not in columns and group_by != "folder":
        raise KeyError(f"group_by={group_by!r}: give 'folder' or one of the table's columns")
    rows = [[_present(value) for value in values]
            for values in table.itertuples(index=False, name=None)]
    # The tool's own summary (its --summary): one definition of every figure.
    names, summaries = _core.summarize_rows(columns, rows, group_by or "")
    names = list(names)
    key_dtype = None
    if group_by is not None:
        key_dtype = table[group_by].dtype if group_by in columns else "string"
        keys = [summary[0] for summary in summaries]
        summaries = [summary[1:] for summary in summaries]
        names = names[1:]
    result = frame([dict(zip(names, summary)) for summary in summaries], names)
    for column in names:
        result[column] = result[column].astype(
            "Int64" if column in ("files", "frames", "lead_stream_bytes", "follow_stream_bytes")
            + _STATUSES else "float64")
    if group_by is not None:
        result.insert(0, group_by, pd.array(keys, dtype=key_dtype))
    return result


# --resume in Python: the tool's rules, the tool's table.
_TABLE_FORMATS = {".tsv": "tsv", ".csv": "csv", ".jsonl": "jsonl", ".ndjson": "jsonl"}


def table_format_of(path, table_format):
    """The format of a --resume table: table_format, or the one its name ends in."""
    if table_format is not None:
        if table_format not in ("tsv", "csv", "jsonl"):
            raise ValueError(f"table_format must be 'tsv', 'csv' or 'jsonl', not {table_format!r}")
        return table_format
    name = os.fsdecode(os.fspath(path)).lower()
    for ending, found in _TABLE_FORMATS.items():
        if name.endswith(ending):
            return found
    raise ValueError(f"resume={os.fsdecode(os.fspath(path))!r}: give table_format='tsv', 'csv' "
                     "or 'jsonl' (its name does not end in .tsv, .csv or .jsonl)")


class TableMismatch(ValueError):
    """A --resume table made under other figure options or another version: its rows are not
    taken as done."""


def _said(line):
    text = line.decode("utf-8", "replace").rstrip("\n")
    return text[2:] if text.startswith("# ") else text


def _typed(column, value):
    """A value a table holds (TSV and CSV: text) as measure_many's rows hold it."""
    if not isinstance(value, str):
        return value
    dtype = DTYPES.get(column)
    if dtype == "Int64":
        return int(value)
    if dtype == "float64":
        return float(value)
    if dtype == "boolean":
        return value == "true"
    if dtype == "string":
        return value
    for kind in (int, float):
        try:
            return kind(value)
        except ValueError:
            pass
    return value


class ResumeTable:
    """The table of an earlier run that a run completes, as the tool's --resume does: the rows
    whose files are unchanged (same size and mtime, status not error, and with check the same
    audio_md5) are done; the others' rows are appended whole as they come; at the end the table
    is put in argument order (written anew beside its name and put in place in one step) when
    it is not."""

    def __init__(self, path, table_format, provenance, explain, reference, labels, paths,
                 restart):
        self.path = os.fspath(path)
        self.format, self.explain, self.reference = table_format, explain, reference
        self.provenance = provenance.encode("utf-8", "surrogateescape")
        self.header = _core.table_header(table_format, explain, reference)
        self.columns = list(_core.table_columns(explain, reference))
        try:
            with open(self.path, "rb") as file:
                data = file.read()
        except FileNotFoundError:
            data = b""
        table = _core.read_table(data, table_format, explain, reference)
        if not table["empty"] and table["problem"]:
            raise ValueError(f"{self.path}: the --resume table {table['problem']}: not resumed")
        if not table["empty"] and (table["provenance"] != self.provenance
                                   or table["header"] != self.header):
            why = (f"was made by {_said(table['provenance'])}, but this run is "
                   f"{_said(self.provenance)}" if table["provenance"] != self.provenance
                   else f"has other columns than this version's ({_said(table['header'])})")
            if not restart:
                raise TableMismatch(
                    f"{self.path}: the --resume table {why}: its rows are not taken as done "
                    "(give the same options, measure into another table, or "
                    f"resume_mismatch='restart' to measure every file again, keeping this table "
                    f"as {self.path}~)")
            os.replace(self.path, self.path + "~")
            warnings.warn(f"{self.path}: the table {why}: kept as {self.path}~, every file "
                          "measured anew")
            table = _core.read_table(b"", table_format, explain, reference)
        self.fresh = table["empty"]
        self.rows = table["rows"]  # (text, values) as the table holds them
        self.complete_bytes = table["complete_bytes"]
        self._plan(labels, paths)

    def _plan(self, labels, paths):
        file_at = self.columns.index("file")
        status_at = self.columns.index("status")
        size_at, mtime_at = self.columns.index("file_size"), self.columns.index("file_mtime")
        rows_of = {}
        for index, (_, values) in enumerate(self.rows):
            rows_of.setdefault(values[file_at], []).append(index)
        keys = [_core.table_file_text(label, self.format) for label in labels]
        named = {}
        for key in keys:
            named[key] = named.get(key, 0) + 1
        self.replaced = [False] * len(self.rows)
        self.taken = [False] * len(self.rows)
        for key, rows in rows_of.items():
            wanted = named.get(key, 0)
            if wanted and len(rows) > wanted:  # rows measured again follow those they replace
                for index in rows[:len(rows) - wanted]:
                    self.replaced[index] = True
                del rows[:len(rows) - wanted]
        self.kept = [None] * len(labels)  # the table's row each path keeps, or None
        following = {}
        for index, key in enumerate(keys):
            rows = rows_of.get(key, [])
            at = following.get(key, 0)
            if at >= len(rows):
                continue
            following[key] = at + 1
            row = rows[at]
            self.taken[row] = True
            values = self.rows[row][1]
            if values[status_at] == "error" or not self._unchanged(paths[index], values[size_at],
                                                                    values[mtime_at]):
                self.replaced[row] = True
                continue
            self.kept[index] = row

    @staticmethod
    def _unchanged(path, size, mtime):
        if os.fsencode(path) == b"-":
            return False
        try:
            status = os.stat(path)
        except OSError:
            return False
        return (stat.S_ISREG(status.st_mode) and str(size) == str(status.st_size)
                and mtime == _core.file_mtime_text(status.st_mtime_ns))

    def kept_md5(self, index):
        return self.rows[self.kept[index]][1][self.columns.index("audio_md5")]

    def drop(self, index):
        """The file at index is measured again after all (its audio_md5 differs)."""
        self.replaced[self.kept[index]] = True
        self.kept[index] = None

    def open(self):
        """Opens the table to append to (created whole with its first lines when new), for this
        run alone; a row cut short at its end is cut off."""
        import fcntl
        if self.fresh:
            self._write_whole(self.provenance + self.header)
            self.complete_bytes = len(self.provenance) + len(self.header)
        self.file = open(self.path, "r+b")
        try:
            fcntl.flock(self.file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            self.file.close()
            raise ValueError(f"{self.path}: another run is completing this table (wait for it "
                             "to end)") from None
        self.file.truncate(self.complete_bytes)
        self.file.seek(self.complete_bytes)
        self.written = [("table", index) for index in range(len(self.rows))]
        self.fresh_rows = {}
        self._synced = time.monotonic()

    def append(self, index, line):
        """The row of the path at index, its text in the table's format, appended whole."""
        self.file.write(line)
        self.file.flush()
        if time.monotonic() - self._synced >= 1.0:
            os.fdatasync(self.file.fileno())
            self._synced = time.monotonic()
        self.fresh_rows[index] = line
        self.written.append(("new", index))

    def _write_whole(self, data):
        import tempfile
        folder = os.path.dirname(os.path.abspath(self.path))
        descriptor, temporary = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(
            self.path) + ".")
        try:
            with os.fdopen(descriptor, "wb") as file:
                file.write(data)
                file.flush()
                os.fsync(file.fileno())
            mode = 0o666 & ~_umask()
            try:
                mode = os.stat(self.path).st_mode & 0o7777
            except OSError:
                pass
            os.chmod(temporary, mode)
            os.replace(temporary, self.path)
        except BaseException:
            try:
                os.unlink(temporary)
            except OSError:
                pass
            raise

    def finish(self, count):
        """Closes the table, put in argument order when it is not (rows of files this run did
        not name first, as they stood)."""
        os.fdatasync(self.file.fileno())
        finished = [("table", row) for row in range(len(self.rows))
                    if not self.taken[row] and not self.replaced[row]]
        for index in range(count):
            if self.kept[index] is not None:
                finished.append(("table", self.kept[index]))
            elif index in self.fresh_rows:
                finished.append(("new", index))
        if finished != self.written:
            self._write_whole(self.provenance + self.header + b"".join(
                self.rows[at][0] if where == "table" else self.fresh_rows[at]
                for where, at in finished))
        self.file.close()

    def kept_row(self, index):
        """The kept row of the path at index as measure_many's rows hold it."""
        values = self.rows[self.kept[index]][1]
        return {column: _typed(column, value) for column, value in zip(self.columns, values)}


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
