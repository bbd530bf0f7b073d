#!/usr/bin/env python3
"""Measures every recording under a folder, several at once, into one CSV table.

    python3 examples/corpus_table.py FOLDER [--jobs N] [--convert] [--output table.csv]

Every file whose name ends in .wav, .flac, .aif, .aiff, .caf, .w64, .rf64 or .raw (in any
case) under FOLDER, at any depth, is measured with stereo_ratio.measure_file: an audio file
by its content, anything else in the raw layout. The table is the one the tool writes for the
same files (stereo-ratio -f csv FILE..., with the files sorted by path), byte for byte: one row
per file with the tool's columns (stereo_ratio.COLUMNS), file being the path as found (FOLDER
joined with the file's place under it), rows ending in LF. Each file's problem also goes to
stderr, and the exit status is the tool's: 0 when every file was measured and both its channels
verified, 1 otherwise. The GIL is released while a file is measured, so a pool of threads
(--jobs, default the number of processors) measures files in parallel.
"""
import argparse
import concurrent.futures
import csv
import os
import sys
from decimal import ROUND_HALF_UP, Decimal

import stereo_ratio

EXTENSIONS = (".wav", ".flac", ".aif", ".aiff", ".caf", ".w64", ".rf64", ".raw")
# The columns the tool writes as six-decimal numbers.
SIX_DECIMALS = ("lead_ratio", "follow_ratio", "lead_bits_per_value", "follow_bits_per_value",
                "lead_peak_dbfs", "follow_peak_dbfs", "lead_rms_dbfs", "follow_rms_dbfs")


def find_recordings(folder):
    """The paths of the recordings under folder, sorted."""
    paths = []
    for directory, subdirectories, names in os.walk(folder):
        subdirectories.sort()
        paths.extend(os.path.join(directory, name) for name in names
                     if name.lower().endswith(EXTENSIONS))
    return sorted(paths)


def six_decimals(number):
    """The tool's text for a ratio or a level: six decimals of its exact binary value, a half
    rounded away from zero, and no minus sign before a figure that rounds to zero."""
    text = format(Decimal(number).quantize(Decimal("0.000001"), rounding=ROUND_HALF_UP), "f")
    return text[1:] if text == "-0.000000" else text


def seconds(frames, sample_rate):
    """frames / sample_rate with six decimals, a half rounded up, from the exact integers."""
    micros = (2 * frames * 1000000 + sample_rate) // (2 * sample_rate)
    return f"{micros // 1000000}.{micros % 1000000:06d}"


def table_cells(row):
    """A row of to_row() or error_row() as the tool writes it in a CSV table: COLUMNS in order."""
    cells = []
    for column in stereo_ratio.COLUMNS:
        value = row[column]
        if value is None:
            cells.append("")
        elif column in SIX_DECIMALS:
            cells.append(six_decimals(value))
        elif column == "duration":
            cells.append(seconds(row["frames"], row["sample_rate"]))
        elif isinstance(value, bool):
            cells.append("true" if value else "false")
        else:
            cells.append(str(value))
    return cells


def measure_row(path, convert=False):
    """The table row for the file at path, as to_row() or error_row() gives it."""
    try:
        # One thread per file: the parallelism comes from measuring several files at once.
        return stereo_ratio.measure_file(path, convert=convert, threads=1).to_row()
    except (OSError, ValueError, MemoryError) as error:
        return stereo_ratio.error_row(path, error)


def argument_parser(description):
    """The arguments both corpus scripts take."""
    parser = argparse.ArgumentParser(description=description.strip().splitlines()[0])
    parser.add_argument("folder", help="the folder to measure, searched at every depth")
    parser.add_argument("--convert", action="store_true",
                        help="convert audio that is not 16-bit PCM to 16 bits (no dither)")
    parser.add_argument("--output", "-o", help="the CSV file to write (default: standard output)")
    return parser


def check_folder(parser, folder):
    if not os.path.isdir(folder):
        parser.error(f"{folder}: not a folder")


def finish(rows, output, program):
    """Writes the table (to the file output, or to standard output when it is None), says each
    file's problem on stderr, and returns the tool's exit status for the rows."""
    # newline="" and lineterminator="\n": rows end in LF, as the tool's; surrogateescape writes
    # back the bytes of a file name that is not UTF-8.
    if output is None:
        out = open(sys.stdout.fileno(), "w", newline="", encoding="utf-8",
                   errors="surrogateescape", closefd=False)
    else:
        out = open(output, "w", newline="", encoding="utf-8", errors="surrogateescape")
    with out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(stereo_ratio.COLUMNS)
        writer.writerows(table_cells(row) for row in rows)
    for row in rows:
        if row["error"] is not None:
            print(f"{program}: {row['file']}: {row['error']}", file=sys.stderr)
    return 0 if all(row["status"] == "ok" for row in rows) else 1


def main(argv=None):
    parser = argument_parser(__doc__)
    parser.add_argument("--jobs", "-j", type=int, default=os.cpu_count() or 1,
                        help="files measured at once (default: the number of processors)")
    arguments = parser.parse_args(argv)
    check_folder(parser, arguments.folder)
    if arguments.jobs < 1:
        parser.error("--jobs must be 1 or more")
    paths = find_recordings(arguments.folder)
    with concurrent.futures.ThreadPoolExecutor(max_workers=arguments.jobs) as pool:
        rows = list(pool.map(lambda path: measure_row(path, arguments.convert), paths))
    return finish(rows, arguments.output, parser.prog)


if __name__ == "__main__":
    sys.exit(main())
