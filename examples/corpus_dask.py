#!/usr/bin/env python3
"""Measures every recording under a folder on a Dask cluster, into corpus_table.py's table.

    python3 examples/corpus_dask.py FOLDER [--scheduler ADDRESS] [--send-bytes] [--convert]
        [--explain] [--segment FRAMES] [--format csv|tsv] [--output table.csv]

The same files, rows, columns, stderr lines and exit status as corpus_table.py (see there): the
tool's table for those files, byte for byte. It is stereo_ratio.measure_many(paths,
client=CLIENT): each file one task, whose row comes back; a task whose worker dies is run again on
another, so no row is lost and none comes twice. Without --scheduler, a cluster of 2 worker
processes with 1 thread each is started on this machine for the run. With --scheduler ADDRESS
(e.g. tcp://10.0.0.5:8786), the tasks run on that cluster's workers, which must import
stereo_ratio, and see FOLDER at the same absolute path (a shared file system: the tasks get
absolute paths, so a FOLDER given relative to this directory means the same there), unless
--send-bytes sends each file's bytes from here instead.
"""
import logging
import os
import sys

from dask.distributed import Client, LocalCluster

import stereo_ratio

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus_table  # noqa: E402  (beside this script)


def main(argv=None):
    parser = corpus_table.argument_parser(__doc__)
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running scheduler's address (default: a local cluster of 2 "
                             "worker processes with 1 thread each)")
    parser.add_argument("--send-bytes", action="store_true",
                        help="send each file's bytes to the workers, which then need no shared "
                             "file system")
    arguments = parser.parse_args(argv)
    corpus_table.check_arguments(parser, arguments)
    paths = corpus_table.find_recordings(arguments.folder)
    options = dict(corpus_table.measure_options(arguments), send_bytes=arguments.send_bytes)
    if arguments.scheduler:
        with Client(arguments.scheduler) as client:
            frame = stereo_ratio.measure_many(paths, client=client, **options)
    else:
        # On the loopback address only, without the dashboard's web server.
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
                Client(cluster) as client:
            frame = stereo_ratio.measure_many(paths, client=client, **options)
    return corpus_table.finish(frame, arguments, parser.prog)


if __name__ == "__main__":
    sys.exit(main())
