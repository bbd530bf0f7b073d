"""The package installed with pip, as the README says, from a fresh copy of the tree into a fresh
virtual environment, offline; then the README's example runs against the installed copy, and the
tool runs as the command pip installed.

The copy holds the files a clone would (git ls-files: tracked ones, and new ones not ignored),
so that no build tree or left-over module can stand in for what pip builds.
"""
import os
import shutil
import subprocess
import sys

import pytest

from support import SOURCE_DIR


def clean_environment():
    """No path to the module under test, no sanitizer runtime: pip's build is a plain one."""
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("PYTHONPATH", "LD_PRELOAD") and not key.endswith("SAN_OPTIONS")}
    environment.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
                       CMAKE_BUILD_PARALLEL_LEVEL="2")
    return environment


def fresh_copy(destination):
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            cwd=SOURCE_DIR, capture_output=True, check=False)
    if listed.returncode != 0:
        pytest.skip("the source tree is not a git checkout")
    for name in listed.stdout.decode().split("\0"):
        source = SOURCE_DIR / name
        if name and source.is_file():  # a file deleted but not yet committed is not listed
            (destination / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, destination / name)


@pytest.mark.skipif("san" in os.environ.get("LD_PRELOAD", ""),
                    reason="a sanitizer build's tests check memory, not packaging; pip builds "
                           "without the sanitizer")
def test_pip_installs_the_package_and_the_readme_example_runs_against_it(tmp_path):
    if shutil.which("git") is None:
        pytest.skip("git is needed to list the tree's files")
    clone, venv = tmp_path / "clone", tmp_path / "venv"
    fresh_copy(clone)
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    environment = clean_environment()
    # The cmake setup.py runs, which notes its arguments: the build's jobs are seen there.
    shims, cmake_calls = tmp_path / "shims", tmp_path / "cmake_calls"
    shims.mkdir()
    (shims / "cmake").write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{cmake_calls}"\n'
                                 f'exec "{shutil.which("cmake")}" "$@"\n')
    (shims / "cmake").chmod(0o755)
    environment["PATH"] = f"{shims}{os.pathsep}{environment['PATH']}"

    def run(*args, cwd=clone):
        return subprocess.run([python, *args], cwd=cwd, env=environment, capture_output=True,
                              text=True, check=False)

    def build_jobs():
        """The -j of the last cmake --build that setup.py ran."""
        build = [line.split() for line in cmake_calls.read_text().splitlines()
                 if line.startswith("--build ")][-1]
        return int(build[build.index("-j") + 1])

    installed = run("-m", "pip", "install", "--no-build-isolation", ".")
    assert installed.returncode == 0, installed.stdout + installed.stderr
    assert build_jobs() == 2  # CMAKE_BUILD_PARALLEL_LEVEL
    # A wheel too; pip builds in the tree, so this one reuses the build above. Without
    # CMAKE_BUILD_PARALLEL_LEVEL the build takes a few jobs, not one per processor of a login
    # node that others share.
    del environment["CMAKE_BUILD_PARALLEL_LEVEL"]
    wheel = run("-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-w",
                str(tmp_path / "wheels"), ".")
    assert wheel.returncode == 0, wheel.stdout + wheel.stderr
    assert len(list((tmp_path / "wheels").glob("stereo_ratio-*.whl"))) == 1
    assert 1 <= build_jobs() <= min(4, os.cpu_count())

    where = run("-c", "import stereo_ratio; print(stereo_ratio.__file__)", cwd=tmp_path)
    assert where.stdout.startswith(str(venv)), where.stderr
    metadata = run("-c", "import importlib.metadata as m; d = m.metadata('stereo-ratio'); "
                   "print(d['Version'], d['License'])", cwd=tmp_path)
    assert metadata.stdout.split() == [run("-c", "import stereo_ratio; print("
                                           "stereo_ratio.__version__)", cwd=tmp_path)
                                       .stdout.strip(), "MIT"]
    example = run("examples/library_snippet.py")
    assert example.returncode == 0, example.stderr
    assert example.stdout.splitlines() == [
        "132300 0.4880952380952381 0.4724754346182918",
        "0.47263038548752834 0.4879251700680272 132296",
        "True 64-bit float",
        "True True",
        "7.8095828388725534",
        "[Errno 2] No such file or directory: 'examples/missing.wav'",
    ]
    tool = run("-m", "stereo_ratio", "examples/demo.raw")
    assert (tool.stdout, tool.returncode) == (
        "Compression ratio  0.488095\nCompression ratio  0.472475\n", 200)
    # pip installs the tool as a command too; each names itself as it was invoked.
    command = subprocess.run([str(venv / "bin" / "stereo-ratio"), "examples/demo.raw"], cwd=clone,
                             env=environment, capture_output=True, text=True, check=False)
    assert (command.stdout, command.returncode) == (tool.stdout, 200), command.stderr
    for invoked, name in (([str(venv / "bin" / "stereo-ratio")], "stereo-ratio"),
                          ([python, "-m", "stereo_ratio"], "python -m stereo_ratio")):
        refused = subprocess.run([*invoked, "--frobnicate"], cwd=clone, env=environment,
                                 capture_output=True, text=True, check=False)
        assert (refused.stderr, refused.returncode) == (
            f"stereo-ratio: unknown option '--frobnicate' (try '{name} --help')\n", 64)
