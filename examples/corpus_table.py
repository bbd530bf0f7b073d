#!/usr/bin/env python3
"""Measures every recording under a folder, several at once, into one CSV table.

    python3 examples/corpus_table.py FOLDER [--jobs N] [--convert] [--output table.csv]

Every file whose name ends in .wav, .flac, .aif, .aiff, .caf, .w64, .rf64 or .raw (in any
case) under FOLDER, at any depth, is measured with stereo_ratio.measure_file: an audio file
by its content, anything else in the raw layout. One row per file, sorted by path, with the
columns

    file,frames,lead_ratio,follow_ratio,lead_verified,follow_verified,status,error

file is the path as measured (FOLDER joined with the file's place under it); ratios are the
tool's six-decimal text (an exact half rounded up); *_verified are the channels' verification
counts; status is ok (both channels coded in full and decoded exactly), cut (a channel's
coding had to stop early), mismatch (a decoded value differed) or error (not measured: the
figures are empty and error says why). The GIL is released while a file is measured, so a
pool of threads (--jobs, default the number of processors) measures files in parallel.
"""
import argparse
import concurrent.futures
import csv
import os
import sys
from decimal import ROUND_HALF_UP, Decimal

import stereo_ratio

EXTENSIONS = (".wav", ".flac", ".aif", ".aiff", ".caf", ".w64", ".rf64", ".raw")
COLUMNS = ["file", "frames", "lead_ratio", "follow_ratio", "lead_verified", "follow_verified",
           "status", "error"]


def find_recordings(folder):
    """The paths of the recordings under folder, sorted."""
    paths = []
    for directory, subdirectories, names in os.walk(folder):
        subdirectories.sort()
        paths.extend(os.path.join(directory, name) for name in names
                     if name.lower().endswith(EXTENSIONS))
    return sorted(paths)


def ratio_text(ratio):
    """The tool's text for a ratio: six decimals of its exact binary value, a half rounded up."""
    return format(Decimal(ratio).quantize(Decimal("0.000001"), rounding=ROUND_HALF_UP), "f")


def status(result):
    channels = (result.lead, result.follow)
    if any(channel.cut_index != 0 for channel in channels):
        return "cut"
    if any(channel.mismatch_index != 0 for channel in channels):
        return "mismatch"
    return "ok"


def measure_row(path, convert=False):
    """One table row for the file at path: a list of strings, in COLUMNS order."""
    try:
        # One thread per file: the parallelism comes from measuring several files at once.
        result = stereo_ratio.measure_file(path, convert=convert, threads=1)
    except (OSError, ValueError, MemoryError) as error:
        message = str(error)
        prefix = f"{path}: "
        if message.startswith(prefix):
            message = message[len(prefix):]
        return [path, "", "", "", "", "", "error", message]
    return [path, str(result.frames), ratio_text(result.lead.ratio),
            ratio_text(result.follow.ratio), str(result.lead.verified),
            str(result.follow.verified), status(result), ""]


def write_table(rows, out):
    """Writes the header and the rows, in the order given, as RFC 4180 CSV."""
    writer = csv.writer(out)
    writer.writerow(COLUMNS)
    writer.writerows(rows)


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


def save_table(rows, output):
    """Writes the table to the file output, or to standard output when it is None."""
    # newline="" leaves the line ends to the csv module (CRLF); surrogateescape writes back the
    # bytes of a file name that is not UTF-8.
    if output is None:
        out = open(sys.stdout.fileno(), "w", newline="", encoding="utf-8",
                   errors="surrogateescape", closefd=False)
    else:
        out = open(output, "w", newline="", encoding="utf-8", errors="surrogateescape")
    with out:
        write_table(rows, out)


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
    save_table(rows, arguments.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
