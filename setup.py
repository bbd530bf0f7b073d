"""setup.py - builds the package stereo_ratio: its Python files, and stereo_ratio._core with CMake.

The extension is the CMake target sr_python (python/CMakeLists.txt), built in this build's
temporary folder from the same sources, flags and checks as every other target, then copied to
where setuptools puts extensions. CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: the
processors this process may use, at most 4). See pyproject.toml for how to run it.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    """The version CMakeLists.txt gives the project, so that the two cannot differ."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(stereo_ratio VERSION ([0-9.]+)", text).group(1)


# The build's jobs unless CMAKE_BUILD_PARALLEL_LEVEL says: a few, not one per processor of a login
# node or a build host that others share, where pip gives no sign of what it is about to start.
DEFAULT_JOBS = 4


def build_jobs():
    """CMAKE_BUILD_PARALLEL_LEVEL, else the processors this process may use, at most
    DEFAULT_JOBS."""
    asked = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "").strip()
    if asked:
        return asked
    try:
        processors = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):  # no affinity on this system
        processors = os.cpu_count() or 1
    return str(max(1, min(processors, DEFAULT_JOBS)))


class CMakeExtension(Extension):
    """An extension CMake builds: setuptools compiles no sources of its own for it."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run([
            "cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_TESTING=OFF", "-DSR_PYTHON=ON", "-DSR_SHARED_LIBRARY=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", ext.target, "-j",
                        build_jobs()], check=True)
        built = sorted((build_dir / "python" / "stereo_ratio").glob("_core.*"))
        if len(built) != 1:
            sys.exit(f"setup.py: expected one built _core module, found {built}")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(version=project_version(),
      ext_modules=[CMakeExtension("stereo_ratio._core", target="sr_python")],
      cmdclass={"build_ext": CMakeBuild})
