"""Builds brelk._brelk from the repository's own sources, with no CMake run.

The C library's sources are those of the top-level CMakeLists.txt (the
brelk_objects list, its generator expressions resolved for this system), and
the version is its project(VERSION ...): one list and one version for both
builds. pip builds a local folder in place, so the sources are found beside
this folder (../src, ../include).
"""

import platform
import re
import sys
from pathlib import Path

from setuptools import Extension, setup

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
CMAKE_LISTS = ROOT / "CMakeLists.txt"


def cmake_text() -> str:
    if not CMAKE_LISTS.is_file():
        sys.exit(f"brelk: {CMAKE_LISTS} not found: build from the repository's python/ folder")
    return CMAKE_LISTS.read_text(encoding="utf-8")


def project_version(text: str) -> str:
    match = re.search(r"project\(\s*brelk\s+VERSION\s+(\d+\.\d+\.\d+)", text)
    if not match:
        sys.exit("brelk: no project(brelk VERSION ...) in CMakeLists.txt")
    return match.group(1)


def library_sources(text: str) -> list:
    """The brelk_objects sources, each ${VAR} and $<IF:$<BOOL:${VAR}>,A,B> chosen here."""
    match = re.search(r"add_library\(brelk_objects OBJECT\s(.*?)\)", text, re.S)
    if not match:
        sys.exit("brelk: no add_library(brelk_objects OBJECT ...) in CMakeLists.txt")
    conditions = {
        "brelk_x86": platform.machine().lower() in ("x86_64", "amd64", "i386", "i486", "i586",
                                                     "i686", "x86"),
        "WIN32": sys.platform == "win32",
    }
    # Sources CMakeLists.txt names by a variable, as it sets it for this system.
    # The AVX2 row blend is written with GCC's target attributes: MSVC, the
    # compiler setup.py uses on Windows, builds the portable blend instead.
    variables = {
        "brelk_row_blend": "src/picture/row_blend_x86.cpp"
        if conditions["brelk_x86"] and not conditions["WIN32"]
        else "src/picture/row_blend.cpp",
    }
    sources = []
    for word in match.group(1).split():
        choice = re.fullmatch(r"\$<IF:\$<BOOL:\$\{(\w+)\}>,([^,>]+),([^,>]+)>", word)
        named = re.fullmatch(r"\$\{(\w+)\}", word)
        if named:
            if named.group(1) not in variables:
                sys.exit(f"brelk: setup.py does not know the variable {named.group(1)}")
            word = variables[named.group(1)]
        elif choice:
            variable, when_on, when_off = choice.groups()
            if variable not in conditions:
                sys.exit(f"brelk: setup.py does not know the condition {variable}")
            word = when_on if conditions[variable] else when_off
        elif not re.fullmatch(r"[\w/.]+\.cpp", word):
            sys.exit(f"brelk: setup.py cannot read the source {word!r} in CMakeLists.txt")
        sources.append(word)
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
        + [str(Path("..") / source) for source in library_sources(text)],
        include_dirs=[str(ROOT / "include"), str(ROOT / "src")],
        define_macros=[("BRELK_VERSION_STRING", f'"{version}"')],
        extra_compile_args=flags,
        language="c++",
    )


TEXT = cmake_text()
setup(version=project_version(TEXT), ext_modules=[extension(TEXT)])
