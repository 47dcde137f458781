"""A typed client of brelk: mypy --strict passes over it (CI)."""

from pathlib import Path
from typing import List, Optional

import brelk


def first_sizes(path: Path) -> List[tuple[int, int]]:
    with open(path, "rb") as file:
        frames = brelk.convert(file)
    data = path.read_bytes()
    streamed = [frame.size for frame in brelk.frames(memoryview(data), max_output_bytes=2**20)]
    return [frame.size for frame in frames] + streamed + [brelk.convert(bytearray(data))[0].shape]


def picture_count(name: str) -> Optional[int]:
    try:
        return brelk.convert_file(name)
    except FileNotFoundError as error:
        print(error.filename)
    except brelk.FileCreateError as error:
        print(error.errno, error.line)
    except brelk.Error as error:
        if error.status == "id_error" and error.frames:
            error.frames[-1].save(Path("partial.bmp"))
    return None
