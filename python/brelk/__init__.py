"""Convert .cvt containers into 8-bit BMP pictures, one per frame.

A .cvt container is a memory image of 128 x 128 pages of palette indices,
15-bit palettes and frame entries, each frame built from rectangular pieces
of those pages. This module converts exactly what the ``brelk`` command
converts, through the same C library (include/brelk.h):

>>> import brelk, numpy
>>> with open("demo.cvt", "rb") as file:
...     frames = brelk.convert(file)
>>> [frame.size for frame in frames]
[(128, 128), (152, 144), (268, 158), (384, 88), (48, 43)]
>>> numpy.asarray(frames[1]).shape          # the indices, (height, width), top row first
(144, 152)
>>> frames[1].save("demo1.png")             # index 0 transparent

``convert`` takes bytes-like data, a path or a binary file;
``frames(...)`` yields the frames one at a time instead, holding one
picture. ``convert_file("demo.cvt")`` does what ``brelk demo.cvt`` does: it
writes demo.bmp, demo1.bmp, ... beside the container, each picture whole or
not at all. All raise a subclass of :class:`brelk.Error` on a failure, the
file failures of ``convert_file`` an :class:`OSError` too. Conversions
release the GIL, so threads convert containers in parallel; Ctrl+C stops
``convert`` and ``frames`` between two frames; nothing a container holds can
crash the interpreter.
"""

from __future__ import annotations

import errno as _errno
import operator as _operator
import os as _os
import sys as _sys
from typing import TYPE_CHECKING, Any, Dict, Iterator, List, Optional, Tuple, Union

from . import _brelk

if TYPE_CHECKING:  # pragma: no cover
    from PIL.Image import Image

__all__ = [
    "CanvasTooLargeError",
    "DrawingTooLargeError",
    "Error",
    "FileCreateError",
    "FileOpenError",
    "FileTooLargeError",
    "FileWriteError",
    "Frame",
    "IDError",
    "OutOfMemoryError",
    "OutputTooLargeError",
    "TableNotFoundError",
    "__version__",
    "convert",
    "convert_file",
    "frames",
]

__version__: str = _brelk.version()

# The limits of brelk_options are 64-bit; larger values mean the default.
_LIMIT_MAX = 2**63 - 1


def __dir__() -> List[str]:
    return sorted(__all__)


# ---- errors ----


class Error(Exception):
    """A conversion that failed, with what the command would report.

    Each failure has a subclass of its own (``TableNotFoundError``,
    ``IDError``, ...; the file failures are :class:`OSError` too), and
    ``status`` names it. ``str(e)`` is the command's fixed text ("table not
    found!", "ID error!", ...). Attributes:

    status
        "table_not_found", "id_error", "canvas_too_large",
        "drawing_too_large", "output_too_large", "file_too_large",
        "out_of_memory", "file_open_error", "file_create_error" or
        "file_write_error"; None for a plain ``brelk.Error("...")``.
    frame
        The number of the frame the failure is about, or None.
    frames
        ``convert`` only: the frames converted before the failure, the
        partial frame of a bad page block ID included (``complete`` False);
        None from ``convert_file`` and ``frames``, which yielded them.
    line
        ``convert_file`` only: the line the command prints, without its line
        break ("demo.cvt:ID error!"); None otherwise.
    """

    status: Optional[str] = None

    def __init__(
        self,
        message: str = "",
        *,
        status: Optional[str] = None,
        frame: Optional[int] = None,
        frames: Optional[List["Frame"]] = None,
        line: Optional[str] = None,
    ) -> None:
        super().__init__(message)
        if status is not None:
            self.status = status
        self.frame = frame
        self.frames = frames
        self.line = line

    def __str__(self) -> str:
        # The command's text, also for the OSError subclasses.
        return str(self.args[0]) if self.args else ""

    def __reduce__(self) -> Any:
        # Keyword-only fields and OSError's: pickled (to another process, say)
        # explicitly; the notes and any other attribute through the state.
        fields = {"frame": self.frame, "frames": self.frames, "line": self.line}
        if isinstance(self, OSError):
            fields.update(errno=self.errno, filename=self.filename)
        state = {k: v for k, v in self.__dict__.items() if k not in fields}
        return (_restore, (type(self).__mro__[0].status, str(self), fields, _base_of(self)), state)

    def __repr__(self) -> str:
        fields = f"frame={self.frame!r}, line={self.line!r}"
        if self.status is not None and type(self) is Error:
            fields = f"status={self.status!r}, " + fields
        return f"brelk.{type(self).__name__}({str(self)!r}, {fields})"


class _FileError(Error, OSError):
    """A file failure: ``filename`` is the file it is about, and ``errno``
    what the system says of it now (None where it says nothing)."""

    def __init__(
        self,
        message: str = "",
        *,
        status: Optional[str] = None,
        frame: Optional[int] = None,
        frames: Optional[List["Frame"]] = None,
        line: Optional[str] = None,
        filename: Optional[str] = None,
        errno: Optional[int] = None,
    ) -> None:
        super().__init__(message, status=status, frame=frame, frames=frames, line=line)
        self.filename = filename
        self.errno = errno
        self.strerror = _os.strerror(errno) if errno is not None else None


class TableNotFoundError(Error):
    """No address table in the container ("table not found!")."""

    status = "table_not_found"


class IDError(Error):
    """A page block neither raw nor packed ("ID error!"); the frame's
    picture holds the pieces drawn before it."""

    status = "id_error"


class CanvasTooLargeError(Error):
    """A frame whose canvas is past the limit ("canvas too large!")."""

    status = "canvas_too_large"


class DrawingTooLargeError(Error):
    """A frame whose pieces ask for too much drawing ("drawing too large!")."""

    status = "drawing_too_large"


class OutputTooLargeError(Error):
    """A frame past the run's output budget ("output too large!")."""

    status = "output_too_large"


class OutOfMemoryError(Error, MemoryError):
    """Memory ran out ("out of memory.")."""

    status = "out_of_memory"


class FileTooLargeError(_FileError):
    """A container past 2 GiB - 1 byte ("file too large!")."""

    status = "file_too_large"


class FileOpenError(_FileError):
    """The container cannot be opened or read ("file open error!")."""

    status = "file_open_error"


class FileCreateError(_FileError):
    """A picture cannot be created or put in place ("file create error!")."""

    status = "file_create_error"


class FileWriteError(_FileError):
    """A picture cannot be written or closed ("file write error!")."""

    status = "file_write_error"


_ERRORS: Dict[str, type] = {
    error.status: error
    for error in (
        TableNotFoundError,
        IDError,
        CanvasTooLargeError,
        DrawingTooLargeError,
        OutputTooLargeError,
        OutOfMemoryError,
        FileTooLargeError,
        FileOpenError,
        FileCreateError,
        FileWriteError,
    )
}

# A file error's class with the OSError subclass of its errno
# (FileNotFoundError, PermissionError, ...), made once each.
_WITH_ERRNO: Dict[Tuple[type, type], type] = {}


def _error_class(status: Optional[str], number: Optional[int], base: Optional[type]) -> type:
    error = _ERRORS.get(status, Error) if status is not None else Error
    if base is None and number is not None and issubclass(error, OSError):
        base = type(OSError(number, ""))
    if base is None or base is OSError or not issubclass(error, OSError):
        return error
    key = (error, base)
    if key not in _WITH_ERRNO:
        _WITH_ERRNO[key] = type(
            error.__name__, (error, base), {"__module__": __name__, "__doc__": error.__doc__}
        )
    return _WITH_ERRNO[key]


def _base_of(error: Error) -> Optional[type]:
    for base in type(error).__mro__:
        if issubclass(base, OSError) and not issubclass(base, Error) and base is not OSError:
            return base
    return None


def _restore(
    status: Optional[str], message: str, fields: Dict[str, Any], base: Optional[type] = None
) -> Error:
    error_class = _error_class(status, fields.get("errno"), base)
    error: Error = error_class(message, **fields)
    if status is not None and error.status != status:
        error.status = status
    return error


def _failure(
    status: str,
    text: str,
    frame: Optional[int],
    *,
    frames: Optional[List["Frame"]] = None,
    line: Optional[str] = None,
    filename: Optional[str] = None,
) -> Error:
    fields: Dict[str, Any] = {"frame": frame, "frames": frames, "line": line}
    if issubclass(_ERRORS.get(status, Error), OSError):
        fields.update(filename=filename, errno=_errno_of(status, filename))
    return _restore(status, text, fields)


def _errno_of(status: str, filename: Optional[str]) -> Optional[int]:
    """What the system says now of the file a failure names: the library
    gives a status, not the system's error."""
    if filename is None or status not in ("file_open_error", "file_create_error"):
        return None
    if _os.path.isdir(filename):
        return _errno.EISDIR
    if status == "file_open_error":
        try:
            with open(filename, "rb"):
                return None
        except OSError as error:
            return error.errno
    folder = _os.path.dirname(filename) or "."
    if not _os.path.exists(folder):
        return _errno.ENOENT
    if not _os.path.isdir(folder):
        return _errno.ENOTDIR
    if not _os.access(folder, _os.W_OK):
        return _errno.EACCES
    return None


# ---- frames ----


class Frame:
    """One converted frame: the picture the command writes, and its parts.
    Frames are immutable, equal when their contents are, and hashable.

    number
        0 for the first frame (NAME.bmp), n for NAMEn.bmp.
    width, height
        The canvas in pixels (width a multiple of 4; either may be 0).
    size, shape
        ``(width, height)`` as Pillow gives sizes, ``(height, width)`` as
        numpy gives shapes.
    bmp
        The picture file, byte for byte what the command writes (bytes).
    palette
        256 colours, 3 bytes each: red, green, blue (bytes of 768).
    indices
        A new read-only 2-D memoryview of format "B" and shape (height,
        width) each time it is read, top row first, over ``bmp`` itself;
        ``numpy.asarray(frame)`` is the same rows as an array.
    complete
        False for the picture of a frame stopped by a bad page block ID: it
        holds the pieces drawn before it.
    """

    __slots__ = ("number", "width", "height", "bmp", "palette", "complete")

    number: int
    width: int
    height: int
    bmp: bytes
    palette: bytes
    complete: bool

    def __init__(
        self, number: int, width: int, height: int, bmp: bytes, palette: bytes, complete: bool
    ) -> None:
        _brelk.indices(bmp, width, height)  # checks that bmp holds the rows
        for name, value in zip(
            self.__slots__, (number, width, height, bytes(bmp), bytes(palette), bool(complete))
        ):
            object.__setattr__(self, name, value)

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError(f"brelk.Frame is immutable: cannot set {name}")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"brelk.Frame is immutable: cannot delete {name}")

    @property
    def indices(self) -> memoryview:
        return _brelk.indices(self.bmp, self.width, self.height)

    @property
    def size(self) -> Tuple[int, int]:
        return (self.width, self.height)

    @property
    def shape(self) -> Tuple[int, int]:
        return (self.height, self.width)

    def __array__(self, dtype: Any = None, copy: Optional[bool] = None) -> Any:
        import numpy

        rows = numpy.asarray(self.indices)
        if dtype is not None and numpy.dtype(dtype) != rows.dtype:
            return rows.astype(dtype)
        return rows.copy() if copy else rows

    def _fields(self) -> Tuple[int, int, int, bytes, bytes, bool]:
        return (self.number, self.width, self.height, self.bmp, self.palette, self.complete)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Frame):
            return NotImplemented
        return self._fields() == other._fields()

    def __hash__(self) -> int:
        return hash(self._fields())

    def to_image(self) -> "Image":
        """The frame as a Pillow image of mode "P" with its palette.

        ``info["transparency"]`` is 0, so ``frame.to_image().save("x.png")``
        writes a PNG whose index 0 is transparent. A frame of zero area has
        no image: ValueError (its ``bmp`` is still a valid picture).
        """
        from PIL import Image

        if self.width == 0 or self.height == 0:
            raise ValueError(
                f"frame {self.number} is {self.width} x {self.height}: "
                "a picture of zero area has no image (its bmp is the command's picture)"
            )
        # The rows from the bitmap, bottom row first (orientation -1).
        rows = self.bmp[len(self.bmp) - self.width * self.height :]
        image = Image.frombytes("P", self.size, rows, "raw", "P", 0, -1)
        image.putpalette(self.palette)
        image.info["transparency"] = 0
        return image

    def save(self, path: Union[str, "_os.PathLike[str]"]) -> None:
        """Writes the frame to ``path``, by its suffix: ".bmp" the command's
        picture, ".png" a PNG with index 0 transparent (ValueError for a
        frame of zero area, which has no PNG)."""
        suffix = _os.path.splitext(_os.fspath(path))[1].lower()
        if suffix == ".bmp":
            with open(path, "wb") as file:
                file.write(self.bmp)
        elif suffix == ".png":
            self.to_image().save(path, format="PNG", transparency=0)
        else:
            raise ValueError(f"save() writes .bmp or .png, not {suffix or 'a name without one'}")

    def __reduce__(self) -> Any:
        return (Frame, self._fields())

    def __repr__(self) -> str:
        return (
            f"<brelk.Frame {self.number}: {self.width} x {self.height}"
            f"{'' if self.complete else ', incomplete'}>"
        )


# ---- conversions ----


def _limit(name: str, value: Optional[int]) -> int:
    if value is None:
        return 0
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an int or None, not bool")
    value = _operator.index(value)
    if value <= 0:
        raise ValueError(f"{name} must be positive, not {value}")
    return min(value, _LIMIT_MAX)


def _container(data: Any) -> Any:
    """The bytes of a container: a bytes-like object as it is, a path's file
    or a binary file's contents read whole."""
    if isinstance(data, _os.PathLike):
        with open(data, "rb") as file:
            return file.read()
    try:
        memoryview(data).release()
        return data
    except TypeError:
        pass
    if hasattr(data, "read") and not isinstance(data, (str, bytes)):
        contents = data.read()
        if not isinstance(contents, (bytes, bytearray)):
            raise TypeError(f"a container file must be opened in binary mode ('rb'), not {data!r}")
        return contents
    raise TypeError(
        "a container is bytes-like data, an os.PathLike or a binary file, not "
        f"{type(data).__name__} (a str name goes to convert_file, or convert(Path(name)))"
    )


def convert(
    data: Any, *, max_canvas_pixels: Optional[int] = None, max_output_bytes: Optional[int] = None
) -> List[Frame]:
    """Convert the container in ``data`` and return its frames, in order.

    ``data`` is any bytes-like object (bytes, bytearray, memoryview, mmap),
    read in place, without a copy; an ``os.PathLike`` (``pathlib.Path``),
    whose file is read, exactly that name; or a binary file object, read
    to its end. ``max_canvas_pixels`` and ``max_output_bytes`` lower the
    command's limits (2**28 canvas pixels, a 1 GiB output budget); None
    keeps them, and a larger value counts as the command's.

    Raises a :class:`brelk.Error` on a failure (its ``frames`` holds the
    frames converted before it), TypeError for anything else; Ctrl+C
    (KeyboardInterrupt) stops it between two frames.
    """
    canvas = _limit("max_canvas_pixels", max_canvas_pixels)
    output = _limit("max_output_bytes", max_output_bytes)
    (status, text, frame), entries = _brelk.convert(_container(data), canvas, output)
    converted = [Frame(*entry) for entry in entries]
    if status != "ok":
        raise _failure(status, text, frame, frames=converted)
    return converted


def frames(
    data: Any, *, max_canvas_pixels: Optional[int] = None, max_output_bytes: Optional[int] = None
) -> Iterator[Frame]:
    """Yield the frames of the container in ``data`` one at a time.

    ``data`` and the limits are those of :func:`convert`. The conversion runs
    on a thread of its own and waits at each frame until it is taken: the
    frame yielded is the only picture held beside the one being drawn. A
    failure raises the :class:`brelk.Error` that ``convert`` raises, after the
    frames before it (the partial frame of a bad page block ID included) were
    yielded; its ``frames`` is None. Closing the iterator (``close()``, or
    leaving a ``for`` loop over it when nothing else holds it) stops the
    conversion at its next frame.
    """
    canvas = _limit("max_canvas_pixels", max_canvas_pixels)
    output = _limit("max_output_bytes", max_output_bytes)
    return _stream(_brelk.Stream(_container(data), canvas, output))


def _stream(stream: Any) -> Iterator[Frame]:
    try:
        while True:
            entry = stream.next()
            if entry is None:
                break
            yield Frame(*entry)
        status, text, frame = stream.result()
        if status != "ok":
            raise _failure(status, text, frame)
    finally:
        stream.close()


def _encoded_name(name: Union[str, bytes, "_os.PathLike[str]", "_os.PathLike[bytes]"]) -> bytes:
    if _os.name == "nt":
        # The library takes UTF-8 names on Windows.
        return _os.fsdecode(name).encode("utf-8")
    return _os.fsencode(name)


def _decoded_line(line: bytes) -> str:
    if _os.name == "nt":
        return line.decode("utf-8", "replace")
    return _os.fsdecode(line)


def _named_file(status: str, text: str, frame: Optional[int], line: str) -> Optional[str]:
    """The file a file failure's line names in its brackets: the container
    ("file open error![NAME.cvt]") or a picture ("NAME.cvt:...![NAMEn.bmp]")."""
    if not line.endswith("]"):
        return None
    if not line.startswith(text + "["):
        # NAME.cvt: + text + [ + NAME + n + .bmp ]: the length gives NAME's.
        number = str(frame) if frame else ""
        extra = len(".cvt:") + len(text) + len("[") + len(number) + len(".bmp]")
        base = (len(line) - extra) // 2
        return line[len(line) - 1 - (base + len(number) + len(".bmp")) : -1]
    return line[len(text) + 1 : -1]


def convert_file(
    name: Union[str, bytes, "_os.PathLike[str]", "_os.PathLike[bytes]"], *, sync: bool = False
) -> int:
    """Do what the command ``brelk NAME`` does; return the pictures written.

    ``name`` (str, bytes or os.PathLike) is the command's argument, cut at
    the first "." of its last component: NAME.cvt is read and its frames
    written beside it as NAME.bmp, NAME1.bmp, ... NAME99.bmp, each picture
    whole or not at all.

    With ``sync=True`` every picture reaches the disk before it takes its
    name, and the folder after the renames, so that a power loss after the
    call loses none either (each picture then costs a disk flush).

    Raises a :class:`brelk.Error` on a failure, with ``line`` the line the
    command prints for it ("demo.cvt:ID error!") and the pictures written
    before it left in place. The file failures are OSError subclasses too,
    with ``filename`` and, where the system says why, ``errno``: ``except
    FileNotFoundError`` catches a missing container.
    """
    (status, text, frame), pictures, line = _brelk.convert_file(_encoded_name(name), bool(sync))
    if status != "ok":
        decoded = _decoded_line(line)
        raise _failure(
            status, text, frame, line=decoded, filename=_named_file(status, text, frame, decoded)
        )
    return int(pictures)


def _command(arguments: List[str]) -> int:
    """``python -m brelk NAME``: the command's line on standard output,
    written once, and its exit status."""
    out = _sys.stdout.buffer
    if not arguments:
        line = b"brelk [file].cvt"
        status = 1
    else:
        (name, _, _), _, line = _brelk.convert_file(_encoded_name(arguments[0]))
        status = 0 if name == "ok" else 1
    try:
        out.write(line + b"\n")
        out.flush()
    except OSError:
        return 1
    return status
