import os
from typing import Any, List, Optional, Union

from PIL.Image import Image

__version__: str

_Name = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

class Error(Exception):
    status: str
    frame: Optional[int]
    frames: Optional[List[Frame]]
    line: Optional[str]
    def __init__(
        self,
        message: str,
        *,
        status: str,
        frame: Optional[int] = ...,
        frames: Optional[List[Frame]] = ...,
        line: Optional[str] = ...,
    ) -> None: ...

class Frame:
    number: int
    width: int
    height: int
    bmp: bytes
    palette: bytes
    indices: memoryview
    complete: bool
    def __init__(
        self, number: int, width: int, height: int, bmp: bytes, palette: bytes, complete: bool
    ) -> None: ...
    def to_image(self) -> Image: ...

def convert(
    data: Any, *, max_canvas_pixels: Optional[int] = ..., max_output_bytes: Optional[int] = ...
) -> List[Frame]: ...
def convert_file(name: _Name) -> int: ...
