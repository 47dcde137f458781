"""Convert .cvt containers into 8-bit BMP pictures, one per frame.

A .cvt container is a memory image of 128 x 128 pages of palette indices,
15-bit palettes and frame entries, each frame built from rectangular pieces
of those pages. This module converts exactly what the ``brelk`` command
converts, through the same C library (include/brelk.h):

>>> import brelk
>>> frames = brelk.convert(open("demo.cvt", "rb").read())
>>> frames[0].to_image().save("demo.png")      # index 0 transparent
>>> rows = numpy.asarray(frames[0].indices)     # (height, width), top row first

``convert_file("demo.cvt")`` does what ``brelk demo.cvt`` does: it writes
demo.bmp, demo1.bmp, ... beside the container, each picture whole or not at
all. Both raise :class:`brelk.Error` on any failure. Conversions release the
GIL, so threads convert containers in parallel; nothing a container holds can
crash the interpreter.
"""

from __future__ import annotations

import operator
import os
from typing import TYPE_CHECKING, Any, List, Optional, Union

from . import _brelk

if TYPE_CHECKING:  # pragma: no cover
    from PIL.Image import Image

__all__ = ["Error", "Frame", "convert", "convert_file", "__version__"]

__version__: str = _brelk.version()

# The limits of brelk_options are 64-bit; larger values mean the default.
_LIMIT_MAX = 2**63 - 1


class Error(Exception):
    """A conversion that failed, with what the command would report.

    ``str(e)`` is the command's fixed text ("table not found!", "ID error!",
    ...). Attributes:

    status
        "table_not_found", "id_error", "canvas_too_large",
        "drawing_too_large", "output_too_large", "file_too_large",
        "out_of_memory", "file_open_error", "file_create_error" or
        "file_write_error".
    frame
        The number of the frame the failure is about, or None.
    frames
        ``convert`` only: the frames converted before the failure, the
        partial frame of a bad page block ID included (``complete`` False);
        None from ``convert_file``.
    line
        ``convert_file`` only: the line the command prints, without its line
        break ("demo.cvt:ID error!"); None from ``convert``.
    """

    def __init__(
        self,
        message: str,
        *,
        status: str,
        frame: Optional[int] = None,
        frames: Optional[List["Frame"]] = None,
        line: Optional[str] = None,
    ) -> None:
        super().__init__(message)
        self.status = status
        self.frame = frame
        self.frames = frames
        self.line = line

    def __reduce__(self) -> Any:
        # Keyword-only fields: pickled (to another process, say) explicitly.
        return (_error, (str(self), self.status, self.frame, self.frames, self.line))

    def __repr__(self) -> str:
        return (
            f"brelk.Error({str(self)!r}, status={self.status!r}, frame={self.frame!r}, "
            f"line={self.line!r})"
        )


def _error(message: str, status: str, frame: Optional[int], frames: Any, line: Any) -> Error:
    return Error(message, status=status, frame=frame, frames=frames, line=line)


class Frame:
    """One converted frame: the picture the command writes, and its parts.

    number
        0 for the first frame (NAME.bmp), n for NAMEn.bmp.
    width, height
        The canvas in pixels (width a multiple of 4; either may be 0).
    bmp
        The picture file, byte for byte what the command writes (bytes).
    palette
        256 colours, 3 bytes each: red, green, blue (bytes of 768).
    indices
        A read-only 2-D memoryview of format "B" and shape (height, width),
        top row first, over ``bmp`` itself: ``numpy.asarray(frame.indices)``
        is the picture the right way up.
    complete
        False for the picture of a frame stopped by a bad page block ID: it
        holds the pieces drawn before it.
    """

    __slots__ = ("number", "width", "height", "bmp", "palette", "indices", "complete")

    def __init__(
        self, number: int, width: int, height: int, bmp: bytes, palette: bytes, complete: bool
    ) -> None:
        self.number = number
        self.width = width
        self.height = height
        self.bmp = bmp
        self.palette = palette
        self.indices: memoryview = _brelk.indices(bmp, width, height)
        self.complete = complete

    def to_image(self) -> "Image":
        """The frame as a Pillow image of mode "P" with its palette.

        ``info["transparency"]`` is 0, so ``frame.to_image().save("x.png")``
        writes a PNG whose index 0 is transparent.
        """
        from PIL import Image

        size = (self.width, self.height)
        if self.width == 0 or self.height == 0:
            image = Image.new("P", size)
        else:
            # The rows from the bitmap, bottom row first (orientation -1).
            rows = self.bmp[len(self.bmp) - self.width * self.height :]
            image = Image.frombytes("P", size, rows, "raw", "P", 0, -1)
        image.putpalette(self.palette)
        image.info["transparency"] = 0
        return image

    def __reduce__(self) -> Any:
        # indices is a view over bmp: made again on the other side.
        return (
            Frame,
            (self.number, self.width, self.height, self.bmp, self.palette, self.complete),
        )

    def __repr__(self) -> str:
        return (
            f"<brelk.Frame {self.number}: {self.width} x {self.height}"
            f"{'' if self.complete else ', incomplete'}>"
        )


def _limit(name: str, value: Optional[int]) -> int:
    if value is None:
        return 0
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an int or None, not bool")
    value = operator.index(value)
    if value <= 0:
        raise ValueError(f"{name} must be positive, not {value}")
    return min(value, _LIMIT_MAX)


def convert(
    data: Any, *, max_canvas_pixels: Optional[int] = None, max_output_bytes: Optional[int] = None
) -> List[Frame]:
    """Convert the container in ``data`` and return its frames, in order.

    ``data`` is any bytes-like object (bytes, bytearray, memoryview, mmap),
    read in place, without a copy. ``max_canvas_pixels`` and
    ``max_output_bytes`` lower the command's limits (2**28 canvas pixels, a
    1 GiB output budget); None keeps them, and a larger value counts as the
    command's. Touches no file.

    Raises :class:`brelk.Error` on a failure (its ``frames`` holds the
    frames converted before it), TypeError for data that is not bytes-like.
    """
    canvas = _limit("max_canvas_pixels", max_canvas_pixels)
    output = _limit("max_output_bytes", max_output_bytes)
    (status, text, frame), entries = _brelk.convert(data, canvas, output)
    frames = [Frame(*entry) for entry in entries]
    if status != "ok":
        raise Error(text, status=status, frame=frame, frames=frames)
    return frames


def _encoded_name(name: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> bytes:
    if os.name == "nt":
        # The library takes UTF-8 names on Windows.
        return os.fsdecode(name).encode("utf-8")
    return os.fsencode(name)


def _decoded_line(line: bytes) -> str:
    if os.name == "nt":
        return line.decode("utf-8", "replace")
    return os.fsdecode(line)


def convert_file(name: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> int:
    """Do what the command ``brelk NAME`` does; return the pictures written.

    ``name`` is the command's argument, cut at the first "." of its last
    component: NAME.cvt is read and its frames written beside it as NAME.bmp,
    NAME1.bmp, ... NAME99.bmp, each picture whole or not at all.

    Raises :class:`brelk.Error` on a failure, with ``line`` the line the
    command prints for it ("demo.cvt:ID error!") and the pictures written
    before it left in place.
    """
    (status, text, frame), pictures, line = _brelk.convert_file(_encoded_name(name))
    if status != "ok":
        raise Error(text, status=status, frame=frame, line=_decoded_line(line))
    return pictures
