"""Builds the extension over the module's C header and its loader.

The extension loads the compressor module at import time, exactly as a C host does, and calls
nothing but the nine exported functions. Two settings at build time, both optional:

  XELO_MODULE   path of a built Compressor_<GUID> module to carry inside the package
  XELO_LIBDIR   the library folder it falls back to when the package carries none
                (default /usr/local/lib, where `cmake --install` puts it)

Relative paths in them are the caller's: pip runs this file inside python/, not where the
command was typed, so they are resolved against the shell's working directory ($PWD, which pip
passes on unchanged) before this process's own.

The C header, identity.json, the shared host code, the codec's grammar (for the check that a
block is whole) and the file layer (file/, the C++ that reads and writes Xelo files) are taken
from the source tree beside this folder, or from XELO_SOURCE_DIR when the package is built from a
copy. The file layer needs a C++20 compiler and ISA-L (Debian: libisal-dev) for its CRC-32C.
"""
import json
import os
import shutil
import sys
from pathlib import Path

import numpy
from setuptools import Extension, setup
from setuptools.command.build_py import build_py

here = Path(__file__).resolve().parent


def callers_path(variable, default=None, must_exist=True):
    """The setting as an absolute path, a relative one taken from where the user typed it."""
    value = os.environ.get(variable, default)
    if not value or os.path.isabs(value):
        return value
    bases = list(dict.fromkeys(b for b in (os.environ.get("PWD"), os.getcwd()) if b))
    for base in bases:
        candidate = os.path.join(base, value)
        if not must_exist or os.path.exists(candidate):
            return os.path.abspath(candidate)
    sys.exit(f"xelo: {variable}={value} is not found in " + " or ".join(bases))


source = Path(callers_path("XELO_SOURCE_DIR") or here.parent)
libdir = callers_path("XELO_LIBDIR", "/usr/local/lib", must_exist=False)
carried = callers_path("XELO_MODULE")

if not (source / "include" / "xelo_compressor.h").is_file():
    sys.exit(f"xelo: no include/xelo_compressor.h under {source}; set XELO_SOURCE_DIR")


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class BuildPyCarryingModule(build_py):
    """Records the library folder, and copies the module named by XELO_MODULE into the built
    package beside the extension. Both land in the build, never in the source tree."""

    def run(self):
        super().run()
        package = Path(self.build_lib) / "xelo"
        (package / "_install.py").write_text(
            f"# Written by setup.py: where the module is looked for when the package carries none,\n"
            f"# and the package's version.\n"
            f"LIBDIR = {libdir!r}\n"
            f"VERSION = {identity['version']!r}\n")
        for stale in package.glob(module_file):
            stale.unlink()
        if carried:
            shutil.copy2(carried, package / module_file)


# The compressor's identity and version, from the one file that keeps them.
identity = json.loads((source / "identity.json").read_text())
guid = identity["guid"]
module_file = f"Compressor_{guid}" + (
    ".dll" if sys.platform == "win32" else ".dylib" if sys.platform == "darwin" else ".so")

# The check that a block is whole is the hosts' one C++ file over the codec's own grammar. It is
# built as a static library with the C++ compiler's language settings, then linked into the
# extensions; xelo._xelo stays a C extension: the file uses nothing from the C++ runtime (no
# exceptions, no allocation), so it needs no C++ runtime library at link or load time.
block_check = ("xelo_block_check", {
    "sources": ["xelo/_block_check.cpp"],  # includes common/block_check.cpp
    "include_dirs": [str(source / "common"), str(source / "include"), str(source / "src")],
    "cflags": ["-std=c++20", "-fno-exceptions", "-fno-rtti", "-fPIC", "-O2"],
})

# The file layer (file/ beside this folder): the project's one implementation of the file's
# bytes, built as a static library of C++ and linked into the C++ extension xelo._file, with the
# block check above (which it calls) after it and ISA-L's CRC-32C. Its sources and release flags
# come from file/layer.json, the list CMake's build reads too, so the package runs the code the
# tool runs, built the same way.
# setuptools takes sources by relative paths inside this folder only, so each is compiled
# through a one-line file under build/ that includes it.
def file_layer():
    listing = source / "file" / "layer.json"
    if not listing.is_file():
        sys.exit(f"xelo: no file/layer.json under {source}; set XELO_SOURCE_DIR")
    layer = json.loads(listing.read_text())
    folder = Path("build") / "file-layer"
    (here / folder).mkdir(parents=True, exist_ok=True)
    wrappers = []
    for name in layer["sources"]:
        path = source / "file" / name
        text = f'#include "{path.as_posix()}"\n'
        wrapper = here / folder / path.name
        if not wrapper.is_file() or wrapper.read_text() != text:
            wrapper.write_text(text)
        wrappers.append((folder / path.name).as_posix())
    return wrappers, layer["flags"] + layer["release_flags"]


file_layer_sources, file_layer_flags = file_layer()
file_layer = ("xelo_file", {
    "sources": file_layer_sources,
    "include_dirs": [str(source / "file"), str(source / "common"), str(source / "include"),
                     str(source / "src")],
    # 64-bit file offsets on 32-bit targets too, as CMake's build of the layer has them.
    "cflags": ["-std=c++20", "-fPIC", "-DXELO_FILE_ISAL=1", "-D_FILE_OFFSET_BITS=64"]
    + file_layer_flags,
})

extension = Extension(
    "xelo._xelo",
    sources=["xelo/_xelo.pyx"],
    include_dirs=[str(source / "include"), str(source / "common"), numpy.get_include()],
    define_macros=[("XELO_MODULE_FILE", c_string(module_file)),
                   ("XELO_MODULE_GUID", c_string(guid)),
                   ("NPY_NO_DEPRECATED_API", "NPY_1_7_API_VERSION")],
    libraries=["dl"] if sys.platform.startswith("linux") else [],
)

file_extension = Extension(
    "xelo._file",
    sources=["xelo/_file.pyx"],
    language="c++",
    include_dirs=["xelo", str(source / "file"), str(source / "common"), str(source / "include"),
                  numpy.get_include()],
    define_macros=[("NPY_NO_DEPRECATED_API", "NPY_1_7_API_VERSION")],
    # (Cython's own code still counts with ++ on volatiles, which C++20 frowns on.)
    extra_compile_args=["-std=c++20", "-Wno-volatile", "-D_FILE_OFFSET_BITS=64"],
    # Named here, in the order a static link needs (a library before what it calls), ahead of
    # the copies setuptools appends for every extension.
    libraries=["xelo_file", "xelo_block_check", "isal"],
)

setup(
    version=identity["version"],
    # The file layer first: setuptools links these into every extension in this order.
    libraries=[file_layer, block_check],
    ext_modules=[extension, file_extension],
    cmdclass={"build_py": BuildPyCarryingModule},
)
