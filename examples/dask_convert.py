#!/usr/bin/python3
"""Convert every .cvt container under a folder tree, or listed in a file, on a
Dask cluster: one task per container, each through the brelk module.

    dask_convert.py [--scheduler ADDRESS] [--workers N] [--batch N] [--out DIR] FOLDER
    dask_convert.py [--scheduler ADDRESS] [--workers N] [--batch N] [--out DIR] --list FILE

Without --out every container's pictures are written beside it, as the brelk
command writes them (brelk.convert_file); with --out they go into DIR, in the
container's folder relative to FOLDER (brelk.convert, then each picture
written whole through a temporary file). A list file names one container a
line, as the command takes it (blank lines and lines starting with # are
skipped).

Without --scheduler a LocalCluster of this machine's cores runs the tasks
(--workers worker processes); with it, the cluster of a running
dask-scheduler, whose workers must see the same paths (a shared file system).
Each task converts one container, or --batch N of them: Dask spends a few
milliseconds on each task, more than a small container takes.

Dask's progress bar shows on a terminal. The run ends with a summary: how
many containers converted, how many failed, and each failure with the line
the command prints for it. The exit status is 0 only if every container
converted, 1 otherwise (2 for a wrong command line). A worker that dies
mid-run loses nothing: Dask runs its tasks again on the others, and each
picture is whole or absent.
"""

import argparse
import os
import sys
import tempfile
from pathlib import Path

import brelk

# ---- the tasks (run on the workers) ----


def base_name(argument):
    """The command's name for a container: the argument cut at the first '.'
    of its last component ("dir/x.cvt" gives "dir/x")."""
    folder, last = os.path.split(argument)
    return os.path.join(folder, last.split(".", 1)[0])


def picture_name(base, number):
    return f"{base}{number if number else ''}.bmp"


def convert_in_place(argument):
    """What `brelk ARGUMENT` does: (argument, converted, pictures, line)."""
    try:
        pictures = brelk.convert_file(argument)
    except brelk.Error as error:
        return argument, False, None, error.line
    return argument, True, pictures, f"{base_name(argument)}.cvt:"


def failure_line(base, error):
    """The line the command prints for a failure of brelk.convert."""
    if error.status == "file_too_large":
        return f"{error}[{base}.cvt]"
    if error.status in ("canvas_too_large", "drawing_too_large", "output_too_large"):
        return f"{base}.cvt:{error}[{picture_name(base, error.frame)}]"
    return f"{base}.cvt:{error}"


def write_whole(path, data):
    """Writes `path` through a temporary file beside it and a rename: the
    picture is there whole or not at all."""
    path.parent.mkdir(parents=True, exist_ok=True)
    descriptor, temporary = tempfile.mkstemp(
        prefix=".dask-convert-", suffix=".tmp", dir=path.parent
    )
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.write(data)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def convert_to(argument, out_folder):
    """Converts `argument` in memory and writes its pictures as
    out_folder/NAME.bmp, NAME1.bmp, ...: (argument, converted, pictures, line)."""
    base = base_name(argument)
    try:
        with open(f"{base}.cvt", "rb") as file:
            data = file.read()
    except OSError:
        return argument, False, 0, f"file open error![{base}.cvt]"
    line = f"{base}.cvt:"
    converted = True
    try:
        frames = brelk.convert(data)
    except brelk.Error as error:
        frames, converted, line = error.frames, False, failure_line(base, error)
    name = os.path.basename(base)
    for pictures, frame in enumerate(frames):
        target = Path(out_folder) / picture_name(name, frame.number)
        try:
            write_whole(target, frame.bmp)
        except OSError:
            return argument, False, pictures, f"{base}.cvt:file create error![{target}]"
    return argument, converted, len(frames), line


def convert_batch(task, arguments, folders):
    """One task for a batch of containers: `task` on each, in order."""
    if folders is None:
        return [task(argument) for argument in arguments]
    return [task(argument, folder) for argument, folder in zip(arguments, folders)]


# ---- the client ----


def containers_under(folder):
    return sorted(str(path) for path in Path(folder).rglob("*.cvt") if path.is_file())


def containers_listed(list_file):
    with open(list_file, encoding="utf-8") as file:
        lines = (line.rstrip("\n") for line in file)
        return [line for line in lines if line.strip() and not line.startswith("#")]


def out_folder_of(argument, root, out):
    """Where the pictures of `argument` go under `out`: its folder relative to
    `root` (for a list: the folder as listed, without a root or '..')."""
    folder = Path(argument).parent
    if root is not None:
        folder = folder.relative_to(root)
    parts = [part for part in folder.parts if part not in (folder.anchor, "..", ".")]
    return str(Path(out, *parts))


def run(client, arguments, out=None, root=None, show_progress=False, batch=1):
    """Converts `arguments` on `client`'s cluster, `batch` containers a task;
    returns the results in their order, a failure of the task itself as
    (argument, False, None, its text) for each of its containers."""
    from distributed import progress

    task, folders = convert_in_place, None
    if out is not None:
        task = convert_to
        folders = [out_folder_of(argument, root, out) for argument in arguments]
    starts = range(0, len(arguments), batch)
    batches = [arguments[at : at + batch] for at in starts]
    batch_folders = [None if folders is None else folders[at : at + batch] for at in starts]
    futures = client.map(convert_batch, [task] * len(batches), batches, batch_folders, pure=False)
    if show_progress:
        progress(futures)
        print(file=sys.stderr)
    results = []
    for names, future in zip(batches, futures):
        try:
            results.extend(tuple(result) for result in future.result())
        except Exception as error:  # a task that no worker could finish
            text = f"{type(error).__name__}: {error}"
            results.extend((name, False, None, f"{name}: {text}") for name in names)
    return results


def summary(results):
    """The closing lines: the counts, then each failure with its line."""
    failed = [result for result in results if not result[1]]
    pictures = sum(result[2] or 0 for result in results if result[1])
    lines = [
        f"{len(results)} containers: {len(results) - len(failed)} converted "
        f"({pictures} pictures), {len(failed)} failed"
    ]
    lines += [f"failed: {line}" for _, _, _, line in failed]
    return lines


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", nargs="?", help="convert every *.cvt under this folder")
    parser.add_argument("--list", metavar="FILE", help="convert the containers listed in FILE")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running dask-scheduler")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes of the LocalCluster (default: the cores)")
    parser.add_argument("--out", metavar="DIR", help="write the pictures under DIR")
    parser.add_argument("--batch", type=int, default=1, metavar="N",
                        help="containers per task (default 1; more for many small containers)")
    args = parser.parse_args(argv)
    if (args.folder is None) == (args.list is None):
        parser.error("name a FOLDER or a --list FILE")
    if args.workers < 1 or args.batch < 1:
        parser.error("--workers and --batch must be at least 1")
    if args.folder is not None:
        arguments, root = containers_under(args.folder), args.folder
    else:
        arguments, root = containers_listed(args.list), None

    from distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        # Worker processes, one thread each: a process that dies takes one
        # task with it, and Dask runs it again.
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        results = run(client, arguments, args.out, root, sys.stderr.isatty(), args.batch)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print("\n".join(summary(results)))
    return 0 if all(result[1] for result in results) else 1


if __name__ == "__main__":
    sys.exit(main())
