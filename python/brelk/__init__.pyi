import os
import sys
from typing import Any, BinaryIO, ClassVar, Iterator, List, Literal, Optional, Tuple, Union

from PIL.Image import Image  # type: ignore[import]  # Debian 12's Pillow has no types

if sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    from _typeshed import ReadableBuffer as Buffer

__version__: str

_Name = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
# A container: bytes-like data, a path (not a str: that is convert_file's) or a binary file.
_Container = Union[Buffer, os.PathLike[str], os.PathLike[bytes], BinaryIO]

Status = Literal[
    "table_not_found",
    "id_error",
    "canvas_too_large",
    "drawing_too_large",
    "output_too_large",
    "file_too_large",
    "out_of_memory",
    "file_open_error",
    "file_create_error",
    "file_write_error",
]

class Error(Exception):
    status: Optional[Status]
    frame: Optional[int]
    frames: Optional[List[Frame]]
    line: Optional[str]
    def __init__(
        self,
        message: str = ...,
        *,
        status: Optional[Status] = ...,
        frame: Optional[int] = ...,
        frames: Optional[List[Frame]] = ...,
        line: Optional[str] = ...,
    ) -> None: ...

class _FileError(Error, OSError):
    filename: Optional[str]
    def __init__(
        self,
        message: str = ...,
        *,
        status: Optional[Status] = ...,
        frame: Optional[int] = ...,
        frames: Optional[List[Frame]] = ...,
        line: Optional[str] = ...,
        filename: Optional[str] = ...,
        errno: Optional[int] = ...,
    ) -> None: ...

class TableNotFoundError(Error):
    status: ClassVar[Literal["table_not_found"]]  # type: ignore[misc]

class IDError(Error):
    status: ClassVar[Literal["id_error"]]  # type: ignore[misc]

class CanvasTooLargeError(Error):
    status: ClassVar[Literal["canvas_too_large"]]  # type: ignore[misc]

class DrawingTooLargeError(Error):
    status: ClassVar[Literal["drawing_too_large"]]  # type: ignore[misc]

class OutputTooLargeError(Error):
    status: ClassVar[Literal["output_too_large"]]  # type: ignore[misc]

class OutOfMemoryError(Error, MemoryError):
    status: ClassVar[Literal["out_of_memory"]]  # type: ignore[misc]

class FileTooLargeError(_FileError):
    status: ClassVar[Literal["file_too_large"]]  # type: ignore[misc]

class FileOpenError(_FileError):
    status: ClassVar[Literal["file_open_error"]]  # type: ignore[misc]

class FileCreateError(_FileError):
    status: ClassVar[Literal["file_create_error"]]  # type: ignore[misc]

class FileWriteError(_FileError):
    status: ClassVar[Literal["file_write_error"]]  # type: ignore[misc]

class Frame:
    @property
    def number(self) -> int: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def bmp(self) -> bytes: ...
    @property
    def palette(self) -> bytes: ...
    @property
    def complete(self) -> bool: ...
    @property
    def indices(self) -> memoryview: ...
    @property
    def size(self) -> Tuple[int, int]: ...
    @property
    def shape(self) -> Tuple[int, int]: ...
    def __init__(
        self, number: int, width: int, height: int, bmp: bytes, palette: bytes, complete: bool
    ) -> None: ...
    def __array__(self, dtype: Any = ..., copy: Optional[bool] = ...) -> Any: ...
    def __hash__(self) -> int: ...
    def to_image(self) -> Image: ...
    def save(self, path: Union[str, os.PathLike[str]]) -> None: ...

def convert(
    data: _Container,
    *,
    max_canvas_pixels: Optional[int] = ...,
    max_output_bytes: Optional[int] = ...,
) -> List[Frame]: ...
def frames(
    data: _Container,
    *,
    max_canvas_pixels: Optional[int] = ...,
    max_output_bytes: Optional[int] = ...,
) -> Iterator[Frame]: ...
def convert_file(name: _Name, *, sync: bool = ...) -> int: ...
