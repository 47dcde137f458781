"""Builds brelk._brelk from the repository's own sources, with no CMake run.

The C library's sources are those of src/sources.txt, the one list that
CMakeLists.txt reads too, and the version is CMakeLists.txt's
project(VERSION ...): one list and one version for both builds. pip builds a
local folder in place, so the sources are found beside this folder (../src,
../include).
"""

import platform
import re
import sys
from pathlib import Path

from setuptools import Extension, setup

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
CMAKE_LISTS = ROOT / "CMakeLists.txt"
SOURCE_LIST = ROOT / "src" / "sources.txt"


def cmake_text() -> str:
    if not CMAKE_LISTS.is_file():
        sys.exit(f"brelk: {CMAKE_LISTS} not found: build from the repository's python/ folder")
    return CMAKE_LISTS.read_text(encoding="utf-8")


def project_version(text: str) -> str:
    match = re.search(r"project\(\s*brelk\s+VERSION\s+(\d+\.\d+\.\d+)", text)
    if not match:
        sys.exit("brelk: no project(brelk VERSION ...) in CMakeLists.txt")
    return match.group(1)


def library_sources() -> list:
    """The sources of src/sources.txt whose words all hold for this build."""
    # The AVX2 row blend is written with GCC's target attributes: MSVC, the
    # compiler setup.py uses on Windows, builds the portable blend instead.
    words = {
        "x86": platform.machine().lower()
        in ("x86_64", "amd64", "i386", "i486", "i586", "i686", "x86")
        and sys.platform != "win32",
        "wasm": False,
        "windows": sys.platform == "win32",
    }
    sources = []
    for line in SOURCE_LIST.read_text(encoding="utf-8").splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        source, *conditions = line.split()
        wanted = True
        for word in conditions:
            name = word.removeprefix("not-")
            if name not in words:
                sys.exit(f"brelk: src/sources.txt: unknown word {word} after {source}")
            wanted = wanted and words[name] == (name == word)
        if wanted:
            sources.append(source)
    return sources


def extension(text: str) -> Extension:
    version = project_version(text)
    if sys.platform == "win32":
        flags = ["/std:c++20", "/EHsc", "/utf-8"]
    else:
        flags = ["-std=c++20", "-fvisibility=hidden", "-fvisibility-inlines-hidden"]
    return Extension(
        "brelk._brelk",
        sources=["src/brelk_module.cpp"]
        + [str(Path("..") / source) for source in library_sources()],
        include_dirs=[str(ROOT / "include"), str(ROOT / "src")],
        # As CMakeLists.txt defines for every build: 64-bit file offsets.
        define_macros=[("BRELK_VERSION_STRING", f'"{version}"')]
        + ([] if sys.platform == "win32" else [("_FILE_OFFSET_BITS", "64")]),
        extra_compile_args=flags,
        language="c++",
    )


TEXT = cmake_text()
setup(version=project_version(TEXT), ext_modules=[extension(TEXT)])
