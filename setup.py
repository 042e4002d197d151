"""pip's way to the Python package velune: `pip install .` (with
--no-build-isolation where the build tools come from the system, as on
Debian: python3-setuptools, python3-wheel, pybind11-dev, python3-numpy,
cmake and a C++ compiler) configures the top-level CMake project with
VELUNE_PYTHON_ONLY for the interpreter running pip, builds the module and
its type stubs, and puts them beside the package's Python files. The
version is the top-level CMakeLists.txt's project() version, the one every
part of the release takes."""

import os
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as cmake:
        match = re.search(r"^project\(velune VERSION (\d+\.\d+\.\d+)", cmake.read(), re.M)
    if match is None:
        raise RuntimeError("CMakeLists.txt names no project(velune VERSION X.Y.Z)")
    return match.group(1)


class CMakeBuild(build_ext):
    """Builds velune._velune and the stubs with CMake, into build_lib/velune."""

    def build_extension(self, ext):
        tag = f"{sys.implementation.cache_tag}-{sys.platform}"
        cmake_dir = os.path.abspath(os.path.join(self.build_temp, f"cmake-{tag}"))
        configure = ["cmake", "-S", ROOT, "-B", cmake_dir, "-DVELUNE_PYTHON_ONLY=ON", "-DCMAKE_BUILD_TYPE=Release",
                     f"-DPython_EXECUTABLE={sys.executable}"]
        try:  # pybind11's CMake files from its Python package, where pip put one
            import pybind11
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass  # the system's (Debian's pybind11-dev)
        subprocess.check_call(configure)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 4)))
        subprocess.check_call(["cmake", "--build", cmake_dir, "--target", "velune_python_package", "-j", jobs])
        built = os.path.join(cmake_dir, "python", "velune")
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(built):
            if name.startswith("_velune") and name.endswith(".so") or name.endswith(".pyi"):
                self.copy_file(os.path.join(built, name), os.path.join(target, name))


setup(
    version=project_version(),
    packages=["velune"],
    package_dir={"velune": "python/velune"},
    package_data={"velune": ["py.typed"]},
    ext_modules=[Extension("velune._velune", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Beside the CMake builds of build/, never in the source folders.
    options={"build": {"build_base": "build/pip"}, "egg_info": {"egg_base": "build/pip"}},
)
