#!/usr/bin/env python3
"""Measures every recording under a folder on a Dask cluster, into corpus_table.py's CSV table.

    python3 examples/corpus_dask.py FOLDER [--scheduler ADDRESS] [--convert] [--output table.csv]

The same files, rows and columns as corpus_table.py (see there), each file measured as one
task. Without --scheduler, a cluster of 2 worker processes with 1 thread each is started on
this machine for the run. With --scheduler ADDRESS (e.g. tcp://10.0.0.5:8786), the tasks run on
that cluster's workers: they must import stereo_ratio and see FOLDER at the same path (a
shared file system), since each worker opens the files itself; corpus_table.py is sent to
them by this script.
"""
import logging
import os
import sys

from dask.distributed import Client, LocalCluster

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus_table  # noqa: E402  (beside this script)


def measure_rows(client, paths, convert):
    # The workers import corpus_table by name to run measure_row: send them the file.
    client.upload_file(corpus_table.__file__)
    futures = client.map(corpus_table.measure_row, paths, convert=convert)
    return client.gather(futures)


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
    corpus_table.save_table(rows, arguments.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
