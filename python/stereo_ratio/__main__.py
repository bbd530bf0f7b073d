"""python3 -m stereo_ratio FILE... - the stereo-ratio tool itself, for those who have the module.

The same options, output (lines, --analyze, -f tsv|csv|jsonl), messages and exit statuses as
the tool: it is the tool's own code, run in this process. Ctrl-C ends it at once, as it ends
the tool. pip installs it as the command stereo-ratio too (main is its entry point).
"""
import os
import signal
import sys

from . import _core


def program_name():
    """How the tool was invoked, for the hints that name it ("try '... --help'"): the command
    pip installed ("stereo-ratio"), or "python3 -m stereo_ratio" with this interpreter's name."""
    invoked = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else ""
    if invoked in ("", "__main__.py", "-c", "-m"):
        return f"{os.path.basename(sys.executable) or 'python3'} -m stereo_ratio"
    return invoked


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
    return _core.run_command_line([os.fsencode(program_name())] +
                                  [os.fsencode(a) for a in arguments])


if __name__ == "__main__":
    sys.exit(main())
