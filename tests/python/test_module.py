"""The brelk module against the built command: the example, every damaged
container of the table and frames of zero area, through convert and
convert_file; the views of a frame against its bitmap; limits, inputs and
threads."""

import array
import hashlib
import io
import mmap
import os
import pickle
import re
import shutil
import struct
from concurrent.futures import ThreadPoolExecutor

import numpy
import pytest
from PIL import Image

import brelk
from brelk_reference import SOURCE_DIR, files_in, picture_name, run_command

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
