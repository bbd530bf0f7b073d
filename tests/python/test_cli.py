"""python3 -m stereo_ratio: the tool itself, its output, messages and statuses byte for byte."""
import os
import sys

import pytest

from support import SOURCE_DIR, VECTORS_DIR, noise_frames, run_module, run_tool, write_wav

DEMO = SOURCE_DIR / "examples" / "demo.raw"
PAIR = VECTORS_DIR / "n3000_pair.raw"


@pytest.fixture(scope="module")
def eight_bit(tmp_path_factory):
    path = tmp_path_factory.mktemp("cli") / "eight, bit.wav"
    write_wav(path, noise_frames(3000) // 256 + 128, sample_width=1)
    return path


# Each command line's stdout, stderr and status must be the tool's.
COMMAND_LINES = {
    "one file": lambda f: [DEMO],
    "several files": lambda f: [PAIR, DEMO],
    "tsv": lambda f: ["-f", "tsv", PAIR, "missing.raw", DEMO],
    "csv with a refusal in the tool's words": lambda f: ["--format=csv", f, PAIR],
    "jsonl converted": lambda f: ["-f", "jsonl", "--convert", f],
    "analysis": lambda f: ["--analyze", DEMO],
    "channels and swap": lambda f: ["--channels", "2,1", "--swap", PAIR],
    "a refused file": lambda f: [f],
    "a usage error": lambda f: ["--frobnicate", DEMO],
    "no file": lambda f: [],
    "version": lambda f: ["--version"],
    "help": lambda f: ["--help"],
}


def as_invoked(output, name):
    """The tool's output with its hints naming the program as name, as it was invoked."""
    return output.replace(b"usage: stereo-ratio ", b"usage: " + name + b" ").replace(
        b"(try 'stereo-ratio --help')", b"(try '" + name + b" --help')")


@pytest.mark.parametrize("case", COMMAND_LINES)
def test_the_module_is_the_tool(eight_bit, case):
    args = COMMAND_LINES[case](eight_bit)
    module, tool = run_module(*args, text=False), run_tool(*args, text=False)
    # Its hints name it as it was run: "try 'python3 -m stereo_ratio --help'".
    name = os.path.basename(sys.executable).encode() + b" -m stereo_ratio"
    assert (module.stdout, module.stderr, module.returncode) == (
        as_invoked(tool.stdout, name), as_invoked(tool.stderr, name), tool.returncode)


def test_standard_input_is_read_for_a_dash():
    with open(DEMO, "rb") as stdin:
        module = run_module("-", stdin=stdin)
    assert (module.stdout, module.returncode) == (
        "Compression ratio  0.488095\nCompression ratio  0.472475\n", 200)


# A standard stream closed from the start (<&-, >&-, 2>&-): the module, too, reads nothing from and
# writes nothing to a file that took its number, and ends with the tool's status and output.
@pytest.mark.parametrize("closed, args", [(0, ["-"]), (1, [DEMO]), (2, [DEMO]),
                                          (2, ["-f", "tsv", DEMO, "missing.raw"])])
def test_a_closed_standard_stream_gives_the_tools_output_and_status(closed, args):
    def close():
        os.close(closed)
    module = run_module(*args, text=False, preexec_fn=close)
    tool = run_tool(*args, text=False, preexec_fn=close)
    assert (module.stdout, module.stderr, module.returncode) == (
        tool.stdout, tool.stderr, tool.returncode)
    assert tool.returncode == {0: 66, 1: 74, 2: 200 if len(args) == 1 else 1}[closed]
