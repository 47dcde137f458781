"""examples/dask_convert.py on a LocalCluster of 4 worker processes over 200
containers (the example, the damaged ones, frames of zero area and larger
ones): every picture the command's, every failure with the command's line,
and a worker process killed mid-run losing nothing."""

import importlib.util
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path

import psutil
import pytest

from brelk_reference import MAKE_CONTAINER, SOURCE_DIR, run_command
from conftest import CONTAINERS

EXAMPLE = SOURCE_DIR / "examples/dask_convert.py"
COUNT = 200
# What a process killed while writing a picture may leave: the library's
# temporary file, never a picture.
TEMPORARY = re.compile(r"\.brelk-\w{10}\.tmp")


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """200 containers in ten folders, and the command's outcome for each:
    (folder, {argument: (line, exit status)}, {path: picture bytes})."""
    sources = [CONTAINERS[name] for name in sorted(CONTAINERS)]
    work = tmp_path_factory.mktemp("dask")
    larger = work / "larger.cvt"  # 100 frames, about 8 MB of pictures
    subprocess.run([MAKE_CONTAINER, "bench", str(larger), "1"], check=True)
    root = work / "tree"
    arguments = []
    for i in range(COUNT):
        source = larger if i % 5 == 4 else sources[i % len(sources)]
        argument = f"d{i % 10}/c{i:03}.cvt"
        (root / argument).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, root / argument)
        arguments.append(argument)
    reference = work / "reference"
    shutil.copytree(root, reference)
    outcomes = {}
    for argument in arguments:
        outcome = run_command(reference, argument)
        outcomes[argument] = (outcome.line, outcome.exit_status)
    return root, outcomes, pictures_under(reference)


def pictures_under(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in folder.rglob("*.bmp")}


def start(arguments, cwd):
    return subprocess.Popen(
        [sys.executable, str(EXAMPLE), *arguments],
        cwd=cwd,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def check_summary(stdout, outcomes):
    lines = stdout.splitlines()
    failing = [line for line, status in outcomes.values() if status != 0]
    assert lines[0].startswith(
        f"{COUNT} containers: {COUNT - len(failing)} converted ("
    ), stdout
    assert lines[0].endswith(f"), {len(failing)} failed"), stdout
    assert sorted(lines[1:]) == sorted(f"failed: {line}" for line in failing)
    assert failing, "the containers hold failures"


def worker_processes(parent):
    # LocalCluster's nannies start each worker by multiprocessing's spawn.
    return [
        child
        for child in psutil.Process(parent).children(recursive=True)
        if "spawn_main" in " ".join(child.cmdline())
    ]


def test_a_worker_killed_mid_run_loses_nothing(tree):
    root, outcomes, expected = tree
    run = start([".", "--workers", "4"], root)
    try:
        # Kill a worker as soon as the first pictures are there.
        deadline = time.monotonic() + 60
        while not any(root.rglob("*.bmp")):
            assert run.poll() is None and time.monotonic() < deadline, run.communicate()
            time.sleep(0.005)
        workers = worker_processes(run.pid)
        assert len(workers) == 4
        os.kill(workers[0].pid, signal.SIGKILL)
        written_when_killed = len(list(root.rglob("*.bmp")))
        stdout, stderr = run.communicate(timeout=120)
    finally:
        run.kill()
    assert written_when_killed < len(expected), "the kill came after the run"
    assert run.returncode == 1, stderr
    check_summary(stdout, outcomes)
    assert pictures_under(root) == expected
    leftovers = [
        p.name for p in root.rglob("*") if p.is_file() and p.suffix not in (".cvt", ".bmp")
    ]
    assert all(TEMPORARY.fullmatch(name) for name in leftovers), leftovers


def test_out_tree_and_list_file(tree, tmp_path):
    root, outcomes, expected = tree
    out = tmp_path / "out"
    run = start([".", "--workers", "4", "--out", str(out), "--batch", "7"], root)
    stdout, stderr = run.communicate(timeout=120)
    assert run.returncode == 1, stderr
    check_summary(stdout, outcomes)
    assert pictures_under(out) == expected
    assert not [p for p in out.rglob("*") if p.is_file() and p.suffix != ".bmp"]

    # A list file, with a container that is not there: 0 only when every
    # listed container converted.
    def first_picture(argument):
        return str(Path(argument).parent / f"{Path(argument).stem}.bmp")

    converted = [
        argument
        for argument, (_, status) in outcomes.items()
        if status == 0 and first_picture(argument) in expected
    ][:3]
    listed = tmp_path / "list.txt"
    for names, status in ((converted, 0), (converted + ["d0/missing.cvt"], 1)):
        listed.write_text("# containers\n\n" + "".join(f"{name}\n" for name in names))
        # --sync: the same pictures, each synced before it takes its name.
        arguments = ["--list", str(listed), "--workers", "2", "--out", str(tmp_path / "listed"),
                     "--sync"]
        run = start(arguments, root)
        stdout, stderr = run.communicate(timeout=120)
        assert run.returncode == status, stderr
    lines = stdout.splitlines()
    assert re.fullmatch(r"4 containers: 3 converted \(\d+ pictures\), 1 failed", lines[0])
    assert lines[1:] == ["failed: " + run_command(root, "d0/missing.cvt").line]
    for argument in converted:
        picture = first_picture(argument)
        assert (tmp_path / "listed" / picture).read_bytes() == expected[picture]


# ---- names, folders and file modes ----


def load_example():
    found = importlib.util.spec_from_file_location("dask_convert", EXAMPLE)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def modes_under(folder):
    return {str(p.relative_to(folder)): stat.S_IMODE(p.stat().st_mode) for p in folder.rglob("*.bmp")}


def test_names_the_command_would_not_read_or_would_collide_are_refused(tmp_path):
    # hero.v2.cvt: the command reads hero.cvt for it; b1 frame 1 and b11
    # frame 0 are both b11.bmp; gone.cvt is a link to nothing.
    root = tmp_path / "tree"
    (root / "art").mkdir(parents=True)
    sources = {
        "hero.cvt": CONTAINERS["demo"],
        "hero.v2.cvt": CONTAINERS["empty_frames"],
        "b1.cvt": CONTAINERS["demo"],
        "b11.cvt": CONTAINERS["empty_frames"],
        "solo.cvt": CONTAINERS["demo"],
    }
    for name, source in sources.items():
        shutil.copyfile(source, root / "art" / name)
    (root / "art" / "gone.cvt").symlink_to(tmp_path / "nothing.cvt")
    previous = os.umask(0o027)  # the command's pictures: 0666 less this
    try:
        reference = tmp_path / "reference"
        (reference / "art").mkdir(parents=True)
        for name in ("hero.cvt", "solo.cvt"):
            shutil.copyfile(root / "art" / name, reference / "art" / name)
        lines = {f"art/{n}": run_command(reference, f"art/{n}").line for n in ("hero", "solo")}
        gone = run_command(root, "art/gone.cvt")
        assert gone.exit_status == 1
        expected, modes = pictures_under(reference), modes_under(reference)
        assert set(modes.values()) == {0o640}
        for out in (None, tmp_path / "out"):
            arguments = [".", "--workers", "2"] + ([] if out is None else ["--out", str(out)])
            run = start(arguments, root)
            stdout, stderr = run.communicate(timeout=120)
            assert run.returncode == 1, stderr
            refused = {"art/hero.v2.cvt", "art/b1.cvt", "art/b11.cvt"}
            assert {name for name in refused if f"dask_convert: {name}: not " in stderr} == refused
            summary = stdout.splitlines()
            assert summary[0] == "6 containers: 2 converted (10 pictures), 4 failed", stdout
            failed = sorted(summary[1:])
            assert failed[3] == f"failed: {gone.line}"
            assert failed[0].startswith("failed: art/b1.cvt: not converted: its pictures would")
            assert "art/b11.cvt's" in failed[0]
            assert failed[1].startswith("failed: art/b11.cvt: not converted:")
            assert failed[2] == (
                "failed: art/hero.v2.cvt: not read: the command's naming reads art/hero.cvt "
                "for this name"
            )
            written = root if out is None else out
            assert pictures_under(written) == expected
            assert modes_under(written) == modes
            leftovers = [p for p in written.rglob("*") if p.suffix not in (".cvt", ".bmp")]
            assert leftovers == [root / "art"] if out is None else [out / "art"]
            for picture in written.rglob("*.bmp"):
                picture.unlink()
    finally:
        os.umask(previous)


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["missing"], "missing: not a folder"),
        (["file.txt"], "file.txt: not a folder"),
        (["--list", "missing.txt"], "--list missing.txt: No such file or directory"),
    ],
)
def test_a_folder_or_list_that_is_not_there_is_a_usage_error(tmp_path, arguments, message):
    (tmp_path / "file.txt").write_text("x\n")
    run = start(arguments, tmp_path)
    stdout, stderr = run.communicate(timeout=60)
    assert (run.returncode, stdout) == (2, "")
    assert message in stderr and "Traceback" not in stderr


def test_the_default_workers_are_the_cpus_the_process_may_use():
    script = (
        "import os, importlib.util, sys; os.sched_setaffinity(0, {min(os.sched_getaffinity(0))});"
        f"found = importlib.util.spec_from_file_location('e', {str(EXAMPLE)!r});"
        "m = importlib.util.module_from_spec(found); found.loader.exec_module(m);"
        "print(m.usable_cpus())"
    )
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert run.stdout == "1\n"


def test_in_memory_writing_gives_the_command_pictures_and_modes(tmp_path):
    # Where no link can be made, --out converts in memory and writes from
    # Python: the same bytes, the same names and modes.
    example = load_example()
    (tmp_path / "in").mkdir()
    shutil.copyfile(CONTAINERS["demo"], tmp_path / "in" / "demo.cvt")
    reference = run_command(tmp_path / "in", "demo")
    expected, modes = pictures_under(tmp_path / "in"), modes_under(tmp_path / "in")
    result = example.convert_in_memory(str(tmp_path / "in" / "demo.cvt"), str(tmp_path / "out"))
    assert result[1:] == (True, 5, f"{tmp_path / 'in' / 'demo'}.cvt:")
    assert reference.exit_status == 0
    assert pictures_under(tmp_path / "out") == expected
    assert modes_under(tmp_path / "out") == modes
