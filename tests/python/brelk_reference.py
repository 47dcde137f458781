"""What the built command does with a container: the reference the module's
tests compare with. The tools come from CMake through the environment:

    BRELK_COMMAND          the built brelk command
    BRELK_MAKE_CONTAINER   the built make_container
    BRELK_SOURCE_DIR       the repository (examples/, tests/decoders/)
"""

import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, Optional

COMMAND = os.environ["BRELK_COMMAND"]
MAKE_CONTAINER = os.environ["BRELK_MAKE_CONTAINER"]
SOURCE_DIR = Path(os.environ["BRELK_SOURCE_DIR"])

# The command's fixed texts and the statuses of brelk.Error.
STATUS_OF_TEXT = {
    "table not found!": "table_not_found",
    "ID error!": "id_error",
    "canvas too large!": "canvas_too_large",
    "drawing too large!": "drawing_too_large",
    "output too large!": "output_too_large",
    "file too large!": "file_too_large",
    "out of memory.": "out_of_memory",
    "file open error!": "file_open_error",
    "file create error!": "file_create_error",
    "file write error!": "file_write_error",
}


@dataclass
class Outcome:
    """One run of the command: its line (no line break), exit status and the
    files it left in its folder besides the container."""

    line: str
    exit_status: int
    pictures: Dict[str, bytes] = field(default_factory=dict)

    def failure(self, name: str):
        """(text, status, frame) of a failed run of `brelk NAME`; None on success."""
        rest = self.line[len(name) + 5 :] if self.line.startswith(name + ".cvt:") else self.line
        if rest == "":
            return None
        match = re.fullmatch(r"(.*?[!.])(?:\[(.*)\])?", rest)
        text, bracketed = match.group(1), match.group(2)
        frame: Optional[int] = None
        if bracketed and bracketed.endswith(".bmp"):
            digits = bracketed[len(name) : -len(".bmp")]
            frame = int(digits) if digits else 0
        elif text == "ID error!":
            frame = max(frame_number(name, picture) for picture in self.pictures)
        return text, STATUS_OF_TEXT[text], frame


def picture_name(name: str, number: int) -> str:
    return f"{name}{number if number else ''}.bmp"


def frame_number(name: str, picture: str) -> int:
    digits = picture[len(name) : -len(".bmp")]
    return int(digits) if digits else 0


def files_in(folder: Path, but: str = "") -> Dict[str, bytes]:
    return {
        p.name: p.read_bytes() for p in sorted(folder.iterdir()) if p.is_file() and p.name != but
    }


def run_command(folder: Path, argument: str) -> Outcome:
    """`brelk ARGUMENT` in `folder`."""
    run = subprocess.run([COMMAND, argument], cwd=folder, capture_output=True, check=False)
    line = run.stdout.decode("utf-8", "surrogateescape").rstrip("\n")
    return Outcome(line, run.returncode)


def command_outcome(container: Path, work: Path) -> Outcome:
    """The command run on a copy of `container` alone in `work`."""
    work.mkdir(parents=True)
    shutil.copyfile(container, work / container.name)
    outcome = run_command(work, container.stem)
    outcome.pictures = files_in(work, but=container.name)
    return outcome


def make_containers(folder: Path) -> Dict[str, Path]:
    """The example, every damaged container of the table and the frames of
    zero area, by name."""
    damaged = folder / "damaged"
    subprocess.run([MAKE_CONTAINER, "damaged", str(damaged)], check=True)
    limits = folder / "limits"
    subprocess.run(
        [sys.executable, str(SOURCE_DIR / "tests/decoders/make_limit_containers.py"), str(limits)],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    containers = {"demo": SOURCE_DIR / "examples/demo.cvt"}
    containers["empty_frames"] = limits / "empty_frames.cvt"
    for path in sorted(damaged.glob("*.cvt")):
        containers[path.stem] = path
    return containers
