#!/usr/bin/env python3
"""Measures every recording under a folder on a Dask cluster, into corpus_table.py's CSV table.

    python3 examples/corpus_dask.py FOLDER [--scheduler ADDRESS] [--convert] [--output table.csv]

The same files, rows, columns, stderr lines and exit status as corpus_table.py (see there): the
tool's table for those files, byte for byte. Each file is one task,
stereo_ratio.measure_file(path) on a worker, whose Result (or exception) comes back pickled.
Without --scheduler, a cluster of 2 worker processes with 1 thread each is started on this
machine for the run. With --scheduler ADDRESS (e.g. tcp://10.0.0.5:8786), the tasks run on that
cluster's workers: they must import stereo_ratio and see FOLDER at the same absolute path (a
shared file system), since each worker opens the files itself; the tasks get absolute paths, so
a FOLDER given relative to this directory means the same there.
"""
import logging
import os
import sys

from dask.distributed import Client, LocalCluster

import stereo_ratio

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus_table  # noqa: E402  (beside this script)


def measure_rows(client, paths, convert):
    """One table row per path, in order; each row's file is the path as given."""
    absolute = [os.path.abspath(path) for path in paths]
    futures = client.map(stereo_ratio.measure_file, absolute, convert=convert, threads=1)
    rows = []
    for path, future in zip(paths, futures):
        try:
            row = future.result().to_row()
        except (OSError, ValueError, MemoryError) as error:
            row = stereo_ratio.error_row(path, error)
        row["file"] = path
        rows.append(row)
    return rows


def main(argv=None):
    parser = corpus_table.argument_parser(__doc__)
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running scheduler's address (default: a local cluster of 2 "
                             "worker processes with 1 thread each)")
    arguments = parser.parse_args(argv)
    corpus_table.check_folder(parser, arguments.folder)
    paths = corpus_table.find_recordings(arguments.folder)
    if arguments.scheduler:
        with Client(arguments.scheduler) as client:
            rows = measure_rows(client, paths, arguments.convert)
    else:
        # On the loopback address only, without the dashboard's web server.
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
                Client(cluster) as client:
            rows = measure_rows(client, paths, arguments.convert)
    return corpus_table.finish(rows, arguments.output, parser.prog)


if __name__ == "__main__":
    sys.exit(main())
