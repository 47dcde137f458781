"""The containers every module test runs on, with what the command does with
each (brelk_reference.py), made once per session."""

import shutil
import tempfile
from pathlib import Path

import pytest

from brelk_reference import command_outcome, make_containers

_work = Path(tempfile.mkdtemp(prefix="brelk-python-"))
CONTAINERS = make_containers(_work / "containers")


def pytest_unconfigure(config):
    shutil.rmtree(_work, ignore_errors=True)


def pytest_generate_tests(metafunc):
    if "case" in metafunc.fixturenames:
        metafunc.parametrize("case", sorted(CONTAINERS))


@pytest.fixture(scope="session")
def outcomes():
    """The command's outcome for every container, by name."""
    return {
        name: command_outcome(path, _work / "command" / name) for name, path in CONTAINERS.items()
    }


@pytest.fixture(scope="session")
def containers():
    return {name: path.read_bytes() for name, path in CONTAINERS.items()}


@pytest.fixture(scope="session")
def paths():
    return CONTAINERS
