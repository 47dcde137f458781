#!/usr/bin/python3
"""Containers per second through the Python module on a Dask LocalCluster of
1, 2, 4 and 8 worker processes (examples/dask_convert.py's tasks), against
`xargs -P` starting the command once per container, on the same containers;
and, for the GIL, threads of one process converting with brelk.convert and
writing the pictures (the example's --out task), and converting in memory
alone.

    dask_bench.py BRELK MAKE_CONTAINER WORK_DIR [RUNS]

Every way writes the pictures beside the containers (what `brelk NAME`
does), in two sets: copies of the example (5 small frames each) and larger
containers (100 frames, about 8 MB of pictures each). Each figure is the
median of RUNS runs (default 3), pictures removed between runs; the cluster's
start is not counted.
"""

import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import brelk

HERE = Path(__file__).resolve().parent
WORKERS = (1, 2, 4, 8)


def load_example():
    found = importlib.util.spec_from_file_location(
        "dask_convert", HERE.parent / "examples" / "dask_convert.py"
    )
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def make_set(folder, source, count):
    folder.mkdir(parents=True)
    for i in range(count):
        shutil.copyfile(source, folder / f"c{i:04}.cvt")
    return sorted(str(p) for p in folder.glob("*.cvt"))


def clean(folder):
    for picture in folder.glob("*.bmp"):
        picture.unlink()


def timed(runs, folder, action):
    times = []
    for _ in range(runs):
        clean(folder)
        started = time.perf_counter()
        action()
        times.append(time.perf_counter() - started)
    clean(folder)
    return statistics.median(times)


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    command, make_container, work = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    runs = int(sys.argv[4]) if len(sys.argv) == 5 else 3
    from distributed import Client, LocalCluster

    example = load_example()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    demo, larger = work / "demo.cvt", work / "larger.cvt"
    subprocess.run([make_container, "demo", str(demo)], check=True)
    subprocess.run([make_container, "bench", str(larger), "1"], check=True)
    sets = [("example copies", make_set(work / "small", demo, 1000)),
            ("larger (100 frames)", make_set(work / "large", larger, 100))]

    print(f"brelk {brelk.__version__}; {os.cpu_count()} cores; median of {runs} runs; "
          "containers per second")
    print(f"{'':24}" + "".join(f"{n:>10}" for n in WORKERS))
    for title, containers in sets:
        folder = Path(containers[0]).parent
        count = len(containers)
        listing = "".join(f"{c}\n" for c in containers).encode()

        def xargs(n):
            subprocess.run(["xargs", "-P", str(n), "-n", "1", command], input=listing,
                           stdout=subprocess.DEVNULL, check=True)

        def dask(client, batch=1):
            results = example.run(client, containers, batch=batch)
            assert len(results) == count and all(result[1] for result in results)

        def threads(n):
            # The example's --out task, writing beside the container.
            with ThreadPoolExecutor(max_workers=n) as pool:
                results = pool.map(example.convert_to, containers, [str(folder)] * count)
                assert all(result[1] for result in results)

        def in_memory(n):
            # brelk.convert alone, the containers read beforehand: no files.
            with ThreadPoolExecutor(max_workers=n) as pool:
                list(pool.map(lambda data: len(brelk.convert(data)), contents))

        contents = [Path(c).read_bytes() for c in containers]
        rows = {"xargs -P N brelk": [], "Dask, N processes": [], "Dask, 10 a task": [],
                "threads, 1 process": [],
                "threads, in memory": []}
        for n in WORKERS:
            rows["xargs -P N brelk"].append(count / timed(runs, folder, lambda: xargs(n)))
            with LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                              dashboard_address=None) as cluster, Client(cluster) as client:
                dask(client)  # the workers import brelk once
                rows["Dask, N processes"].append(count / timed(runs, folder, lambda: dask(client)))
                rows["Dask, 10 a task"].append(
                    count / timed(runs, folder, lambda: dask(client, batch=10)))
            rows["threads, 1 process"].append(count / timed(runs, folder, lambda: threads(n)))
            rows["threads, in memory"].append(count / timed(runs, folder, lambda: in_memory(n)))
        print(f"{title}: {count} containers")
        for name, figures in rows.items():
            print(f"  {name:22}" + "".join(f"{figure:10.0f}" for figure in figures))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
