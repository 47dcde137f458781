"""examples/dask_convert.py on a LocalCluster of 4 worker processes over 200
containers (the example, the damaged ones, frames of zero area and larger
ones): every picture the command's, every failure with the command's line,
and a worker process killed mid-run losing nothing."""

import os
import re
import shutil
import signal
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
        arguments = ["--list", str(listed), "--workers", "2", "--out", str(tmp_path / "listed")]
        run = start(arguments, root)
        stdout, stderr = run.communicate(timeout=120)
        assert run.returncode == status, stderr
    lines = stdout.splitlines()
    assert re.fullmatch(r"4 containers: 3 converted \(\d+ pictures\), 1 failed", lines[0])
    assert lines[1:] == ["failed: " + run_command(root, "d0/missing.cvt").line]
    for argument in converted:
        picture = first_picture(argument)
        assert (tmp_path / "listed" / picture).read_bytes() == expected[picture]
