"""Builds the obsmex package with setuptools, offline, from Debian's packages.

    python3 -m venv --system-site-packages V
    V/bin/pip install --no-build-isolation --no-index python/

The extension compiles the gateways, the support sources and the kernels of
this repository (the folders beside python/) over this folder's mex.h; pip
builds in place, so those folders are found from here.
"""
import os
import re
import shlex
import subprocess
import sysconfig

from setuptools import Extension, setup

HERE = os.path.dirname(os.path.abspath(__file__))


def source_root():
    """The repository around this folder. pip before 21.3 (Debian 11's 20.3)
    builds from a copy of this folder alone: OBSMEX_SOURCE then names the
    repository."""
    for root in (os.path.dirname(HERE), os.environ.get("OBSMEX_SOURCE", "")):
        if root and os.path.isfile(os.path.join(root, "modules.txt")):
            return os.path.abspath(root)
    raise RuntimeError("obsmex: the repository's sources are not beside this folder (pip before "
                       "21.3 builds from a copy of it); set OBSMEX_SOURCE to the repository's folder")


ROOT = source_root()
MODULES = [line.split()[0] for line in open(os.path.join(ROOT, "modules.txt"))
           if re.match(r"[a-z]", line)]


def project_version():
    """The project's version, kept in the package build script."""
    with open(os.path.join(ROOT, "scripts", "build-octave-package.sh")) as script:
        for line in script:
            if line.startswith("version="):
                return line.strip().split("=", 1)[1]
    raise RuntimeError("no version= line in scripts/build-octave-package.sh")


VERSION = project_version()



def arith_flags():
    """The arithmetic flags of cmake/arith-flags.txt that apply to the compiler
    that builds the extension (the lines of condition `all`, and those whose
    condition is a macro that compiler predefines), as every build route reads them."""
    compiler = shlex.split(os.environ.get("CXX") or sysconfig.get_config_var("CXX") or "c++")
    reader = os.path.join(ROOT, "cmake", "arith-flags.sh")
    table = os.path.join(ROOT, "cmake", "arith-flags.txt")
    return subprocess.run(["sh", reader, table, *compiler], check=True, capture_output=True,
                          text=True).stdout.split()


ARITH_FLAGS = arith_flags()

units = [f"src/{m}_i{w}.cpp" for m in MODULES for w in (32, 64)]
extension = Extension(
    "obsmex._obsmex",
    sources=units + ["src/binding.cpp"],
    include_dirs=[HERE, os.path.join(HERE, "src"), os.path.join(ROOT, "support"),
                  os.path.join(ROOT, "kernels")] + [os.path.join(ROOT, m) for m in MODULES],
    define_macros=[("OBS_PY_VERSION", VERSION)],
    extra_compile_args=["-std=c++17", "-O3", "-fvisibility=hidden", "-Wall", "-Wextra"] + ARITH_FLAGS,
    libraries=["pthread"],
    language="c++",
)

setup(
    name="obsmex",
    version=VERSION,
    description="Residuals and centering at the stored entries of a scipy.sparse matrix",
    packages=["obsmex"],
    package_data={"obsmex": ["py.typed", "*.pyi"]},
    ext_modules=[extension],
    install_requires=["numpy", "scipy"],
    python_requires=">=3.7",
    zip_safe=False,
)
