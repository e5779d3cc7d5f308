"""Builds the Python package cuemark with the project's CMake: the compiled part,
the package's Python files and stub, and the two libraries it loads, all inside
the package folder of the wheel. The metadata is in pyproject.toml."""
import os
import pathlib
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

TOP = pathlib.Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # The folder that holds the package folder cuemark/ in the wheel.
        package_parent = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent.parent
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(
            ["cmake", "-S", str(TOP), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             "-DCUEMARK_BUILD_TESTS=OFF", "-DCUEMARK_PYTHON=ON", "-DCUEMARK_PYTHON_WHEEL=ON",
             "-DCUEMARK_PYTHON_INSTALL_DIR=.", f"-DPython_EXECUTABLE={sys.executable}"],
            check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "cuemark_python", "-j", jobs],
                       check=True)
        subprocess.run(["cmake", "--install", str(build), "--component", "python",
                        "--prefix", str(package_parent)], check=True)


# setuptools' own build folder stays apart from the CMake build folders of the tree.
(TOP / "build-python").mkdir(exist_ok=True)
setup(ext_modules=[CMakeExtension("cuemark._cuemark")], cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": str(TOP / "build-python")},
               "egg_info": {"egg_base": str(TOP / "build-python")}})
