"""python3 -m stereo_ratio FILE... - the stereo-ratio tool itself, for those who have the module.

The same options, output (lines, --analyze, -f tsv|csv|jsonl), messages and exit statuses as
the tool: it is the tool's own code, run in this process. Ctrl-C ends it at once, as it ends
the tool.
"""
import os
import signal
import sys

from . import _core


def main(argv=None):
    arguments = sys.argv[1:] if argv is None else argv
    # The tool's own signal behaviour, not KeyboardInterrupt once it has finished.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    # The tool writes to the same descriptors through the C library's own buffers. A stream
    # closed when Python started is None here: the tool finds its descriptor closed as well
    # and handles it as it does when run itself.
    for stream in (sys.stdout, sys.stderr):
        if stream is not None:
            stream.flush()
    return _core.run_command_line([b"stereo-ratio"] + [os.fsencode(a) for a in arguments])


if __name__ == "__main__":
    sys.exit(main())
