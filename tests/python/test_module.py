"""The brelk module against the built command: the example, every damaged
container of the table and frames of zero area, through convert and
convert_file; the views of a frame against its bitmap; limits, inputs and
threads."""

import array
import doctest
import errno
import hashlib
import io
import mmap
import os
import pickle
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy
import pytest
from PIL import Image

import brelk
from brelk_reference import (
    COMMAND,
    MAKE_CONTAINER,
    SOURCE_DIR,
    files_in,
    picture_name,
    run_command,
)

BITMAP_HEADER = 1078  # file header, information header and 256-colour table


def check_frame(frame: brelk.Frame):
    """indices, palette and to_image() against the bitmap itself."""
    width, height = struct.unpack_from("<ii", frame.bmp, 18)
    assert (frame.width, frame.height) == (width, height)
    assert len(frame.bmp) == BITMAP_HEADER + width * height
    table = frame.bmp[54:BITMAP_HEADER]
    assert frame.palette == bytes(table[i * 4 + c] for i in range(256) for c in (2, 1, 0))

    rows = frame.indices
    assert (rows.format, rows.shape, rows.readonly) == ("B", (height, width), True)
    stored = frame.bmp[BITMAP_HEADER:]  # bottom row first
    top_first = b"".join(
        stored[(height - 1 - y) * width : (height - y) * width] for y in range(height)
    )
    assert rows.tobytes() == top_first
    array_rows = numpy.asarray(rows)
    assert array_rows.shape == (height, width)
    assert array_rows.tobytes() == top_first
    if width and height:
        assert array_rows[0, 0] == stored[(height - 1) * width]

    if not (width and height):
        # Pillow holds no image of zero area: a clear error, not Pillow's.
        with pytest.raises(ValueError, match="zero area"):
            frame.to_image()
        return
    image = frame.to_image()
    assert (image.mode, image.size, image.info["transparency"]) == ("P", (width, height), 0)
    assert image.getpalette()[:768] == list(frame.palette)
    if width and height:
        with Image.open(io.BytesIO(frame.bmp)) as read:
            assert read.mode == "P"
            assert image.tobytes() == read.tobytes()
            assert image.getpalette()[:768] == read.getpalette()[:768]


# ---- every container, as the command converts it ----


def test_convert_gives_the_command_pictures(case, containers, outcomes):
    outcome = outcomes[case]
    failure = outcome.failure(case)
    if failure is None:
        frames = brelk.convert(containers[case])
    else:
        with pytest.raises(brelk.Error) as raised:
            brelk.convert(containers[case])
        error = raised.value
        text, status, frame = failure
        assert (str(error), error.status, error.frame, error.line) == (text, status, frame, None)
        frames = error.frames
    assert {picture_name(case, f.number): f.bmp for f in frames} == outcome.pictures
    assert [f.number for f in frames] == list(range(len(frames)))
    for frame in frames:
        # Only the frame a bad page block ID stopped is incomplete.
        partial = failure is not None and failure[1] == "id_error" and frame is frames[-1]
        assert frame.complete != partial
        check_frame(frame)


def test_convert_file_does_what_the_command_does(case, paths, outcomes, tmp_path, monkeypatch):
    outcome = outcomes[case]
    shutil.copyfile(paths[case], tmp_path / f"{case}.cvt")
    monkeypatch.chdir(tmp_path)
    failure = outcome.failure(case)
    if failure is None:
        assert brelk.convert_file(case) == len(outcome.pictures)
    else:
        with pytest.raises(brelk.Error) as raised:
            brelk.convert_file(case)
        error = raised.value
        text, status, frame = failure
        assert (str(error), error.status, error.frame, error.frames) == (text, status, frame, None)
        assert error.line == outcome.line
    assert files_in(tmp_path, but=f"{case}.cvt") == outcome.pictures


def test_the_cases_cover_every_kind_of_frame(containers):
    # The table holds what the tests above must meet: successes, each frame
    # failure, the partial frame of an ID error and frames of zero area.
    frames = brelk.convert(containers["empty_frames"])
    assert any(f.width == 0 or f.height == 0 for f in frames)
    assert any(f.width and f.height for f in frames)


# ---- failures of the file layer, and the command's line for each ----


def test_file_failures_give_the_command_line(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    shutil.copyfile(SOURCE_DIR / "examples/demo.cvt", tmp_path / "taken.cvt")
    (tmp_path / "taken1.bmp").mkdir()  # the second picture's name is a folder
    cases = [("missing", "file_open_error", None), ("taken", "file_create_error", 1)]
    for argument, status, frame in cases:
        with pytest.raises(brelk.Error) as raised:
            brelk.convert_file(argument)
        error = raised.value
        written = files_in(tmp_path)
        (tmp_path / "taken.bmp").unlink(missing_ok=True)
        outcome = run_command(tmp_path, argument)
        assert outcome.exit_status == 1
        assert (error.status, error.frame, error.line) == (status, frame, outcome.line)
        assert str(error) == re.match(r"(?:.*\.cvt:)?(.*?[!.])", outcome.line).group(1)
        assert written == files_in(tmp_path)


def test_names_are_paths_str_bytes_or_path_like(tmp_path):
    shutil.copyfile(SOURCE_DIR / "examples/demo.cvt", tmp_path / "demo.cvt")
    for name in (str(tmp_path / "demo.cvt"), os.fsencode(tmp_path / "demo"), tmp_path / "demo"):
        assert brelk.convert_file(name) == 5
    with pytest.raises(TypeError):
        brelk.convert_file(5)
    with pytest.raises(ValueError):
        brelk.convert_file("demo\0.cvt")


def test_sync_writes_the_same_pictures(tmp_path):
    for sync, folder in ((False, tmp_path / "plain"), (True, tmp_path / "synced")):
        folder.mkdir()
        shutil.copyfile(SOURCE_DIR / "examples/demo.cvt", folder / "demo.cvt")
        assert brelk.convert_file(folder / "demo", sync=sync) == 5
    for picture in sorted((tmp_path / "plain").glob("*.bmp")):
        assert (tmp_path / "synced" / picture.name).read_bytes() == picture.read_bytes()
    with pytest.raises(TypeError):
        brelk.convert_file(tmp_path / "plain" / "demo", True)  # sync is a keyword


def test_a_container_past_2_gib_is_too_large(tmp_path, monkeypatch):
    # A sparse file: the size must reach the library whole, not cut to 32 bits.
    big = tmp_path / "big.cvt"
    with open(big, "wb") as file:
        file.truncate(2**31)
    with open(big, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        with pytest.raises(brelk.Error) as raised:
            brelk.convert(mapped)
    error = raised.value
    assert (error.status, error.frame, error.frames) == ("file_too_large", None, [])
    monkeypatch.chdir(tmp_path)
    with pytest.raises(brelk.Error) as raised:
        brelk.convert_file("big")
    assert raised.value.line == run_command(tmp_path, "big").line == "file too large![big.cvt]"


# ---- limits ----


def demo_bytes():
    return (SOURCE_DIR / "examples/demo.cvt").read_bytes()


def test_lowered_limits_refuse_the_frame_past_them():
    frames = brelk.convert(demo_bytes())
    areas = [f.width * f.height for f in frames]
    # The canvas limit: the largest frame refused, the frames before it kept.
    largest = areas.index(max(areas))
    with pytest.raises(brelk.Error) as raised:
        brelk.convert(demo_bytes(), max_canvas_pixels=max(areas) - 1)
    error = raised.value
    assert (str(error), error.status) == ("canvas too large!", "canvas_too_large")
    assert error.frame == largest
    assert [f.bmp for f in error.frames] == [f.bmp for f in frames[:largest]]
    at_the_limit = brelk.convert(demo_bytes(), max_canvas_pixels=max(areas))
    assert at_the_limit[largest].bmp == frames[largest].bmp

    # The output budget: what the first two pictures take.
    budget = len(frames[0].bmp) + len(frames[1].bmp)
    with pytest.raises(brelk.Error) as raised:
        brelk.convert(demo_bytes(), max_output_bytes=budget)
    error = raised.value
    assert (str(error), error.status, error.frame) == ("output too large!", "output_too_large", 2)
    assert [f.bmp for f in error.frames] == [f.bmp for f in frames[:2]]

    # Past the command's own limits counts as the command's.
    huge = brelk.convert(demo_bytes(), max_canvas_pixels=2**80, max_output_bytes=2**63)
    assert [f.bmp for f in huge] == [f.bmp for f in frames]


@pytest.mark.parametrize(
    "value, error",
    [(0, ValueError), (-1, ValueError), (1.5, TypeError), ("10", TypeError), (True, TypeError)],
)
def test_limits_take_positive_ints(value, error):
    for option in ("max_canvas_pixels", "max_output_bytes"):
        with pytest.raises(error):
            brelk.convert(demo_bytes(), **{option: value})


# ---- inputs ----


def test_every_bytes_like_input_converts_alike(tmp_path):
    data = demo_bytes()
    expected = [f.bmp for f in brelk.convert(data)]
    path = tmp_path / "demo.cvt"
    path.write_bytes(b"xyz" + data)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        inputs = [
            bytearray(data),
            memoryview(data),
            memoryview(b"xyz" + data)[3:],
            array.array("B", data),
            memoryview(mapped)[3:],
        ]
        for given in inputs:
            assert [f.bmp for f in brelk.convert(given)] == expected, type(given)
            del given
        inputs.clear()
    for wrong in ("demo", 5, None, [1, 2, 3]):
        with pytest.raises(TypeError):
            brelk.convert(wrong)
    with pytest.raises(TypeError):
        brelk.convert(data, 0)  # the limits are keywords


# ---- the views of a frame ----


def test_indices_are_a_read_only_view_over_bmp():
    frame = brelk.convert(demo_bytes())[1]
    rows = frame.indices
    with pytest.raises(TypeError):
        rows[0, 0] = 1
    with pytest.raises(ValueError):
        numpy.asarray(rows)[0, 0] = 1
    assert rows.obj is not None and rows.nbytes == frame.width * frame.height
    # Rows are stored bottom first: a consumer that cannot step back through
    # them gets an error, never bytes read past the bitmap's end.
    with pytest.raises(BufferError):
        hashlib.sha256(rows.obj)
    assert bytes(rows.obj) == rows.tobytes()
    with pytest.raises(TypeError):
        type(rows.obj)()


def test_to_image_saves_a_png_with_index_0_transparent(tmp_path):
    frame = brelk.convert(demo_bytes())[0]
    frame.to_image().save(tmp_path / "x.png")
    with Image.open(tmp_path / "x.png") as png:
        assert (png.format, png.mode, png.info["transparency"]) == ("PNG", "P", 0)
        assert png.tobytes() == numpy.asarray(frame.indices).tobytes()


def test_frames_and_errors_survive_pickling():
    # Dask sends them between processes.
    frame = brelk.convert(demo_bytes())[2]
    copy = pickle.loads(pickle.dumps(frame))
    assert (copy.number, copy.bmp, copy.complete) == (frame.number, frame.bmp, frame.complete)
    assert copy.indices.tobytes() == frame.indices.tobytes()
    with pytest.raises(brelk.Error) as raised:
        brelk.convert(b"\x80" * 500)
    error = pickle.loads(pickle.dumps(raised.value))
    assert (str(error), error.status, error.frame, error.frames) == (
        "table not found!",
        "table_not_found",
        None,
        [],
    )


def test_the_version_is_the_project_version():
    cmake = (SOURCE_DIR / "CMakeLists.txt").read_text()
    assert brelk.__version__ == re.search(r"project\(brelk VERSION (\S+)", cmake).group(1)


# ---- threads ----


def test_eight_threads_give_the_bytes_of_one(containers):
    names = sorted(containers)

    def pictures(name):
        try:
            return [f.bmp for f in brelk.convert(containers[name])]
        except brelk.Error as error:
            return [error.status] + [f.bmp for f in error.frames]

    alone = {name: pictures(name) for name in names}
    work = names * 8
    with ThreadPoolExecutor(max_workers=8) as pool:
        together = list(pool.map(pictures, work))
    assert together == [alone[name] for name in work]


def test_eight_threads_of_convert_file_give_the_pictures_of_one(tmp_path):
    data = demo_bytes()
    alone = tmp_path / "alone"
    alone.mkdir()
    (alone / "demo.cvt").write_bytes(data)
    brelk.convert_file(alone / "demo")
    expected = files_in(alone)
    folders = [tmp_path / f"t{i}" for i in range(32)]
    for folder in folders:
        folder.mkdir()
        (folder / "demo.cvt").write_bytes(data)
    with ThreadPoolExecutor(max_workers=8) as pool:
        counts = list(pool.map(lambda folder: brelk.convert_file(folder / "demo"), folders))
    assert counts == [5] * len(folders)
    assert all(files_in(folder) == expected for folder in folders)


# ---- paths, files and streams ----


def test_convert_takes_a_path_or_a_binary_file(tmp_path):
    expected = brelk.convert(demo_bytes())
    path = tmp_path / "a.b.cvt"  # the name as it is: no cut at the first "."
    path.write_bytes(demo_bytes())
    with open(path, "rb") as file:
        assert brelk.convert(file) == expected
    with open(path, "rb") as file:
        assert list(brelk.frames(file)) == expected
    assert brelk.convert(path) == expected == list(brelk.frames(path))
    assert brelk.convert(io.BytesIO(demo_bytes())) == expected
    with open(path, "r", encoding="latin-1") as text, pytest.raises(TypeError, match="binary"):
        brelk.convert(text)
    with pytest.raises(FileNotFoundError):
        brelk.convert(tmp_path / "missing.cvt")


def test_frames_yields_what_convert_gives_then_its_error(case, containers):
    try:
        expected, error = brelk.convert(containers[case]), None
    except brelk.Error as raised:
        expected, error = raised.frames, raised
    yielded = []
    stream = brelk.frames(containers[case])
    if error is None:
        yielded = list(stream)
    else:
        with pytest.raises(type(error)) as raised:
            for frame in stream:
                yielded.append(frame)
        streamed = raised.value
        assert (str(streamed), streamed.status, streamed.frame) == (
            str(error), error.status, error.frame)
        assert streamed.frames is None
    assert yielded == expected


def big_container(tmp_path):
    # 100 frames, about 250 MB of pictures.
    path = tmp_path / "big.cvt"
    subprocess.run([MAKE_CONTAINER, "bench", str(path), "32"], check=True)
    return path.read_bytes()


def frames_converted():
    """The frames the library has handed to the module so far, in any thread."""
    return brelk._brelk._frames_converted()


def test_closing_frames_stops_the_conversion(tmp_path):
    data = big_container(tmp_path)
    before = frames_converted()
    assert sum(1 for _ in brelk.frames(data)) == 100
    assert frames_converted() - before == 100  # the count sees every frame
    before = frames_converted()
    stream = brelk.frames(data)
    first = next(stream)
    stream.close()
    # One frame yielded, at most one drawn ahead while it was taken.
    assert first.number == 0
    assert 1 <= frames_converted() - before <= 2
    with pytest.raises(StopIteration):
        next(stream)
    assert frames_converted() - before <= 2


def test_ctrl_c_stops_convert_between_frames(tmp_path):
    # A thread sends SIGALRM once the first frame is drawn; its handler raises
    # KeyboardInterrupt in the main thread, as Ctrl+C's does. The conversion
    # must stop at the next frame it checks, not after all 100.
    data = big_container(tmp_path)

    def interrupt(signal_number, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        for convert, ahead in ((brelk.convert, 1), (lambda data: list(brelk.frames(data)), 2)):
            before = frames_converted()
            seen = []
            ended = threading.Event()

            def ctrl_c_at_the_first_frame():
                while not ended.is_set():
                    converted = frames_converted() - before
                    if converted > 0:
                        seen.append(converted)
                        signal.raise_signal(signal.SIGALRM)
                        return

            watcher = threading.Thread(target=ctrl_c_at_the_first_frame)
            watcher.start()
            try:
                with pytest.raises(KeyboardInterrupt):
                    convert(data)
            finally:
                ended.set()
                watcher.join()
            # convert checks at each frame it is handed; frames also lets the
            # frame it is taking through, with one drawn ahead of it.
            assert seen and frames_converted() - before <= seen[0] + ahead < 100, seen
    finally:
        signal.signal(signal.SIGALRM, previous)


# ---- frames as numpy and Pillow take them ----


def test_frames_are_arrays_sizes_and_values(tmp_path):
    frames = brelk.convert(demo_bytes())
    frame = frames[1]
    assert (frame.shape, frame.size) == ((frame.height, frame.width), (frame.width, frame.height))
    rows = numpy.asarray(frame)
    assert rows.dtype == numpy.uint8 and rows.shape == frame.shape
    assert rows.tobytes() == frame.indices.tobytes()
    assert numpy.asarray(frame, dtype=numpy.int16).dtype == numpy.int16
    # Each read of indices is a view of its own: releasing one keeps the others.
    with frame.indices as view:
        assert view.shape == frame.shape
    assert frame.indices.tobytes() == rows.tobytes()
    # Equal by content, hashable, immutable.
    again = brelk.convert(demo_bytes())[1]
    assert again == frame and hash(again) == hash(frame) and again != frames[0]
    assert len({*frames, *brelk.convert(demo_bytes())}) == len(frames)
    for field in ("number", "bmp", "indices", "size"):
        with pytest.raises(AttributeError):
            setattr(frame, field, None)
    frame.save(tmp_path / "x.bmp")
    assert (tmp_path / "x.bmp").read_bytes() == frame.bmp
    frame.save(str(tmp_path / "x.PNG"))
    with Image.open(tmp_path / "x.PNG") as png:
        assert (png.format, png.info["transparency"]) == ("PNG", 0)
        assert png.tobytes() == rows.tobytes()
    with pytest.raises(ValueError):
        frame.save(tmp_path / "x.jpg")


def test_a_frame_of_zero_area_saves_as_bmp_only(containers, tmp_path):
    empty = next(f for f in brelk.convert(containers["empty_frames"]) if f.width * f.height == 0)
    assert numpy.asarray(empty).shape == empty.shape
    empty.save(tmp_path / "e.bmp")
    assert (tmp_path / "e.bmp").read_bytes() == empty.bmp
    with pytest.raises(ValueError, match="zero area"):
        empty.save(tmp_path / "e.png")
    assert not (tmp_path / "e.png").exists()


# ---- errors as Python programs catch them ----


ERROR_CLASSES = {
    "table_not_found": (brelk.TableNotFoundError, ()),
    "id_error": (brelk.IDError, ()),
    "canvas_too_large": (brelk.CanvasTooLargeError, ()),
    "drawing_too_large": (brelk.DrawingTooLargeError, ()),
    "output_too_large": (brelk.OutputTooLargeError, ()),
    "out_of_memory": (brelk.OutOfMemoryError, (MemoryError,)),
    "file_too_large": (brelk.FileTooLargeError, (OSError,)),
    "file_open_error": (brelk.FileOpenError, (OSError,)),
    "file_create_error": (brelk.FileCreateError, (OSError,)),
    "file_write_error": (brelk.FileWriteError, (OSError,)),
}


def test_each_status_has_its_class(case, containers, outcomes):
    failure = outcomes[case].failure(case)
    if failure is None:
        return
    with pytest.raises(brelk.Error) as raised:
        brelk.convert(containers[case])
    error_class, also = ERROR_CLASSES[raised.value.status]
    assert isinstance(raised.value, (error_class, *also))
    assert type(raised.value).status == raised.value.status


@pytest.mark.parametrize(
    "argument, plant, error_class, errno_value, filename",
    [
        ("missing", None, FileNotFoundError, errno.ENOENT, "missing.cvt"),
        ("folder", "folder.cvt", IsADirectoryError, errno.EISDIR, "folder.cvt"),
        ("taken", "taken1.bmp", IsADirectoryError, errno.EISDIR, "taken1.bmp"),
        ("gone/x", None, FileNotFoundError, errno.ENOENT, "gone/x.cvt"),
    ],
)
def test_file_failures_are_os_errors(
    tmp_path, monkeypatch, argument, plant, error_class, errno_value, filename
):
    monkeypatch.chdir(tmp_path)
    shutil.copyfile(SOURCE_DIR / "examples/demo.cvt", tmp_path / "taken.cvt")
    if plant:
        (tmp_path / plant).mkdir()
    with pytest.raises(error_class) as raised:
        brelk.convert_file(argument)
    error = raised.value
    assert isinstance(error, brelk.Error) and isinstance(error, OSError)
    assert (error.errno, error.filename) == (errno_value, filename)
    assert error.line == run_command(tmp_path, argument).line
    assert str(error) in error.line


def test_errors_pickle_with_class_fields_and_notes(tmp_path):
    with pytest.raises(brelk.FileOpenError) as raised:
        brelk.convert_file(tmp_path / "missing")
    with pytest.raises(brelk.IDError) as partial:
        brelk.convert(pathlib_damaged("id_error"))
    made = [raised.value, partial.value, brelk.Error("message"), brelk.FileWriteError("x")]
    for error in made:
        error.add_note("from a worker")
        copy = pickle.loads(pickle.dumps(error))
        assert type(copy) is type(error)
        assert copy.__notes__ == ["from a worker"]
        assert (str(copy), copy.status, copy.frame, copy.line) == (
            str(error), error.status, error.frame, error.line)
        assert copy.frames == error.frames
        if isinstance(error, OSError):
            assert (copy.errno, copy.filename) == (error.errno, error.filename)
    assert isinstance(pickle.loads(pickle.dumps(raised.value)), FileNotFoundError)
    assert (str(made[2]), made[2].status, made[2].args) == ("message", None, ("message",))


def pathlib_damaged(status):
    from conftest import CONTAINERS

    for path in sorted(CONTAINERS.values()):
        try:
            brelk.convert(path)
        except brelk.Error as error:
            if error.status == status:
                return path
    raise AssertionError(f"no container fails with {status}")


# ---- the module's command line, its docstring, its names ----


@pytest.mark.parametrize("argument", ["demo", "demo.cvt", "missing", "zero", None])
def test_python_m_brelk_does_what_the_command_does(tmp_path, argument):
    for folder in ("module", "command"):
        (tmp_path / folder).mkdir()
        shutil.copyfile(SOURCE_DIR / "examples/demo.cvt", tmp_path / folder / "demo.cvt")
        (tmp_path / folder / "zero.cvt").write_bytes(bytes(100))
    arguments = [] if argument is None else [argument]
    module = subprocess.run([sys.executable, "-m", "brelk", *arguments], cwd=tmp_path / "module",
                            capture_output=True, check=False)
    command = subprocess.run([COMMAND, *arguments], cwd=tmp_path / "command",
                             capture_output=True, check=False)
    assert (module.stdout, module.returncode) == (command.stdout, command.returncode)
    assert module.stderr == b""
    assert files_in(tmp_path / "module") == files_in(tmp_path / "command")


def test_python_m_brelk_ends_by_sigint_as_the_command_does(tmp_path):
    path = tmp_path / "big.cvt"
    subprocess.run([MAKE_CONTAINER, "bench", str(path), "64"], check=True)
    run = subprocess.Popen([sys.executable, "-m", "brelk", "big"], cwd=tmp_path,
                           stdout=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while not any(tmp_path.glob("*.bmp")) and time.monotonic() < deadline:
        time.sleep(0.001)
    run.send_signal(signal.SIGINT)
    stdout, _ = run.communicate(timeout=30)
    assert (run.returncode, stdout) == (-signal.SIGINT, b"")
    assert not [p for p in tmp_path.iterdir() if p.suffix not in (".cvt", ".bmp")]


def test_the_docstring_example_runs(tmp_path, monkeypatch):
    shutil.copyfile(SOURCE_DIR / "examples/demo.cvt", tmp_path / "demo.cvt")
    monkeypatch.chdir(tmp_path)
    results = doctest.testmod(brelk, raise_on_error=False)
    assert results.attempted >= 4 and results.failed == 0
    assert (tmp_path / "demo1.png").exists()


def test_dir_shows_the_public_names():
    assert dir(brelk) == sorted(brelk.__all__)
    assert all(not name.startswith("_") or name == "__version__" for name in dir(brelk))
    for name in brelk.__all__:
        assert hasattr(brelk, name)
