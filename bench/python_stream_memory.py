#!/usr/bin/python3
"""Peak memory of the Python module over one large container: brelk.convert,
which holds every frame, against brelk.frames, which holds the one it
yields, each in a process of its own (its peak resident size).

    python_stream_memory.py MAKE_CONTAINER WORK_DIR [SCALE]

The container is make_container's bench container at SCALE (default 64:
100 frames, about 500 MB of pictures).
"""

import subprocess
import sys
from pathlib import Path

MEASURE = """
import resource, sys, brelk
data = open(sys.argv[1], "rb").read()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
if sys.argv[2] == "convert":
    total = sum(len(frame.bmp) for frame in brelk.convert(data))
else:
    total = 0
    for frame in brelk.frames(data):
        total += len(frame.bmp)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(total, before * 1024, peak * 1024)
"""


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    make_container, work = sys.argv[1], Path(sys.argv[2])
    scale = sys.argv[3] if len(sys.argv) == 4 else "64"
    work.mkdir(parents=True, exist_ok=True)
    container = work / "stream.cvt"
    subprocess.run([make_container, "bench", str(container), scale], check=True)
    for way in ("convert", "frames"):
        run = subprocess.run([sys.executable, "-c", MEASURE, str(container), way],
                             capture_output=True, text=True, check=True)
        total, before, peak = (int(figure) for figure in run.stdout.split())
        print(f"brelk.{way:8} {total / 1e6:8.1f} MB of pictures: peak {peak / 1e6:8.1f} MB, "
              f"{(peak - before) / 1e6:8.1f} MB over the process before converting")
    container.unlink()


if __name__ == "__main__":
    main()
