#!/usr/bin/env python3
"""Measures every recording under a folder, several at once, into one CSV (or TSV) table.

    python3 examples/corpus_table.py FOLDER [--jobs N] [--convert] [--explain] [--segment FRAMES]
        [--format csv|tsv] [--output table.csv]

Every file whose name ends in .wav, .flac, .aif, .aiff, .caf, .w64, .rf64 or .raw (in any
case) under FOLDER, at any depth, is measured with stereo_ratio.measure_many: an audio file
by its content, anything else in the raw layout. The table is the one the tool writes for the
same files (stereo-ratio -f csv FILE..., with the files sorted by path, and --explain and
--segment as given), byte for byte: one row per file with the tool's columns, file being the
path as found (FOLDER joined with the file's place under it), rows ending in LF. Each file's
problem also goes to stderr, and the exit status is the tool's: 0 when every file was measured
and both its channels verified, 1 otherwise. Files are measured in a pool of threads (--jobs,
default the number of processors); a progress bar shows on a terminal where tqdm is installed.
Needs pandas (Debian: python3-pandas).
"""
import argparse
import csv
import math
import os
import sys
from decimal import ROUND_HALF_UP, Decimal

import stereo_ratio

EXTENSIONS = (".wav", ".flac", ".aif", ".aiff", ".caf", ".w64", ".rf64", ".raw")


def find_recordings(folder):
    """The paths of the recordings under folder, sorted."""
    paths = []
    for directory, subdirectories, names in os.walk(folder):
        subdirectories.sort()
        paths.extend(os.path.join(directory, name) for name in names
                     if name.lower().endswith(EXTENSIONS))
    return sorted(paths)


def six_decimals(number):
    """The tool's text for a ratio, a bits per value or a level: six decimals of its exact binary
    value, a half rounded away from zero, and no minus sign before a figure that rounds to
    zero."""
    text = format(Decimal(number).quantize(Decimal("0.000001"), rounding=ROUND_HALF_UP), "f")
    return text[1:] if text == "-0.000000" else text


def seconds(frames, sample_rate):
    """frames / sample_rate with six decimals, a half rounded up, from the exact integers."""
    micros = (2 * frames * 1000000 + sample_rate) // (2 * sample_rate)
    return f"{micros // 1000000}.{micros % 1000000:06d}"


def _missing(value):
    return value is None or value is getattr(sys.modules.get("pandas"), "NA", None) or (
        isinstance(value, float) and math.isnan(value))


def table_cells(row):
    """A row (a dict: a DataFrame row of measure_many, or to_row() or error_row()) as the tool
    writes it in a CSV or TSV table, in the row's column order."""
    cells = []
    for column, value in row.items():
        if _missing(value):
            cells.append("")
        elif column == "duration":
            cells.append(seconds(int(row["frames"]), int(row["sample_rate"])))
        elif hasattr(value, "dtype") and value.dtype.kind == "b" or isinstance(value, bool):
            cells.append("true" if value else "false")
        elif isinstance(value, float) or hasattr(value, "dtype") and value.dtype.kind == "f":
            cells.append(six_decimals(float(value)))
        else:
            cells.append(str(value))
    return cells


def tsv_field(text):
    """A TSV field as the tool writes it: tab, newline, carriage return and backslash escaped."""
    return (text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            .replace("\r", "\\r"))


def write_table(frame, out, table_format="csv"):
    """The DataFrame of measure_many as the tool writes it with -f csv or -f tsv, to the text file
    out (opened with newline="")."""
    rows = (dict(zip(frame.columns, values))
            for values in frame.itertuples(index=False, name=None))
    # What made the rows, as the tool's table says it first.
    if "provenance" in frame.attrs:
        out.write(frame.attrs["provenance"] + "\n")
    if table_format == "tsv":
        out.write("\t".join(frame.columns) + "\n")
        for row in rows:
            out.write("\t".join(tsv_field(cell) for cell in table_cells(row)) + "\n")
        return
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(frame.columns)
    writer.writerows(table_cells(row) for row in rows)


def argument_parser(description):
    """The arguments both corpus scripts take."""
    parser = argparse.ArgumentParser(description=description.strip().splitlines()[0])
    parser.add_argument("folder", help="the folder to measure, searched at every depth")
    parser.add_argument("--convert", action="store_true",
                        help="convert audio that is not 16-bit PCM to 16 bits (no dither)")
    parser.add_argument("--explain", action="store_true",
                        help="also what each stage of the scheme buys: the ladder's columns, as "
                             "the tool's --explain adds them")
    parser.add_argument("--segment", type=int, metavar="FRAMES",
                        help="segments of FRAMES frames (0: one second), as the tool's "
                             "--segment: with --explain, the R4 columns get their figures")
    parser.add_argument("--format", "-f", choices=("csv", "tsv"), default="csv",
                        help="the table's format (default csv)")
    parser.add_argument("--output", "-o", help="the file to write (default: standard output)")
    parser.add_argument("--resume", metavar="TABLE",
                        help="complete TABLE, the tool's table of an earlier run (or of this "
                             "script's): only the files it lacks or that changed are measured, "
                             "as stereo-ratio --resume does; nothing goes to standard output")
    return parser


def measure_options(arguments):
    """measure_many's options for the arguments."""
    options = {"convert": arguments.convert, "explain": arguments.explain,
               "progress": sys.stderr.isatty()}
    if arguments.segment is not None:
        options.update(timeline=True, segment_frames=arguments.segment)
    if arguments.resume is not None:
        options.update(resume=arguments.resume, table_format=arguments.format)
    return options


def check_arguments(parser, arguments):
    if not os.path.isdir(arguments.folder):
        parser.error(f"{arguments.folder}: not a folder")
    if arguments.segment is not None and arguments.segment < 0:
        parser.error("--segment must be 0 (one second) or more frames")


def finish(frame, arguments, program):
    """Writes the table (to the file --output, or to standard output), says each file's problem
    on stderr, and returns the tool's exit status for the rows."""
    # newline="": rows end in LF, as the tool's; surrogateescape writes back the bytes of a file
    # name that is not UTF-8.
    if arguments.resume is not None:  # the rows are in the table
        out = open(os.devnull, "w")
    elif arguments.output is None:
        out = open(sys.stdout.fileno(), "w", newline="", encoding="utf-8",
                   errors="surrogateescape", closefd=False)
    else:
        out = open(arguments.output, "w", newline="", encoding="utf-8",
                   errors="surrogateescape")
    with out:
        write_table(frame, out, arguments.format)
    problems = frame[frame["error"].notna()]
    for file, error in zip(problems["file"], problems["error"]):
        print(f"{program}: {file}: {error}", file=sys.stderr)
    return 0 if (frame["status"] == "ok").all() else 1


def main(argv=None):
    parser = argument_parser(__doc__)
    parser.add_argument("--jobs", "-j", type=int, default=0,
                        help="files measured at once (default: the number of processors)")
    arguments = parser.parse_args(argv)
    check_arguments(parser, arguments)
    if arguments.jobs < 0:
        parser.error("--jobs must be 0 (one per processor) or more")
    paths = find_recordings(arguments.folder)
    frame = stereo_ratio.measure_many(paths, jobs=arguments.jobs, **measure_options(arguments))
    return finish(frame, arguments, parser.prog)


if __name__ == "__main__":
    sys.exit(main())
