#!/usr/bin/python3
"""Convert every .cvt container under a folder tree, or listed in a file, on a
Dask cluster: one task per container, each through the brelk module.

    dask_convert.py [--scheduler ADDRESS] [--workers N] [--batch N] [--out DIR] FOLDER
    dask_convert.py [--scheduler ADDRESS] [--workers N] [--batch N] [--out DIR] --list FILE

Without --out every container's pictures are written beside it, as the brelk
command writes them (brelk.convert_file); with --out they go into DIR, in the
container's folder relative to FOLDER, with the names and file modes the
command gives them (the library writes them beside a link to the container,
in a folder of the task's own, and each is renamed into place). A list file
names one container a line, as the command takes it (blank lines and lines
starting with # are skipped).

Before anything converts, the containers the command's naming would not read
(a second '.' in the name: "hero.v2.cvt" reads "hero.cvt") and those whose
pictures would take each other's names ("b1" frame 1 and "b11" frame 0 both
make b11.bmp) are named on standard error; they are not converted, and count
as failed. Rename them, or convert each in a folder of its own.

Without --scheduler a LocalCluster of the CPUs this process may use runs the tasks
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
import functools
import os
import secrets
import shutil
import sys
import tempfile
from pathlib import Path

import brelk

# ---- the command's names ----


def base_name(argument):
    """The command's name for a container: the argument cut at the first '.'
    of its last component ("dir/x.cvt" gives "dir/x")."""
    folder, last = os.path.split(argument)
    return os.path.join(folder, last.split(".", 1)[0])


def picture_name(base, number):
    return f"{base}{number if number else ''}.bmp"


# Picture numbers as they end a name: "1" ... "99".
NUMBERS = {str(number) for number in range(1, 100)}


def unread(argument):
    """Why the command would not read the container `argument` names (a
    second '.' in its last component: "hero.v2.cvt" reads "hero.cvt"), or
    None."""
    last = os.path.basename(argument)
    rest = last.split(".", 1)[1] if "." in last else ""
    if rest in ("", "cvt"):
        return None
    return f"not read: the command's naming reads {base_name(argument)}.cvt for this name"


def refusals(arguments, folders):
    """{argument: why it is not converted} for the arguments the command's
    naming would not read, and for those whose pictures would take another's
    names in the folder they go to (`folders`, one an argument): "b1" and
    "b11" both make b11.bmp, as do two names of one base."""
    refused = {}
    by_name = {}
    for argument, folder in zip(arguments, folders):
        reason = unread(argument)
        if reason is not None:
            refused[argument] = reason
            continue
        key = os.path.normcase(os.path.realpath(folder))
        base = os.path.normcase(os.path.basename(base_name(argument)))
        by_name.setdefault((key, base), []).append(argument)
    colliding = {}
    for (key, base), named in by_name.items():
        # The others of this base, and those whose base is this one less a
        # picture number ("b1" for "b11"): both write this one's first picture.
        shorter = [base[:-length] for length in (1, 2) if base[-length:] in NUMBERS]
        others = [other for prefix in shorter for other in by_name.get((key, prefix), [])]
        for argument in named:
            with_it = [other for other in named if other != argument] + others
            colliding.setdefault(argument, set()).update(with_it)
            for other in others:
                colliding.setdefault(other, set()).add(argument)
    for argument, others in colliding.items():
        if others:
            refused[argument] = "not converted: its pictures would take the names of " + (
                ", ".join(f"{other}'s" for other in sorted(others))
            )
    return refused


# ---- the tasks (run on the workers) ----


def convert_in_place(argument, sync=False):
    """What `brelk ARGUMENT` does: (argument, converted, pictures, line)."""
    try:
        pictures = brelk.convert_file(argument, sync=sync)
    except brelk.Error as error:
        return argument, False, None, error.line
    return argument, True, pictures, f"{base_name(argument)}.cvt:"


def failure_line(base, error, folder=None):
    """The line the command prints for a failure of brelk.convert, or of
    brelk.convert_file run in `folder`, where its pictures were written."""
    if error.status in ("file_too_large", "file_open_error"):
        return f"{error}[{base}.cvt]"
    picture = picture_name(base, error.frame)
    if error.status in ("canvas_too_large", "drawing_too_large", "output_too_large"):
        return f"{base}.cvt:{error}[{picture}]"
    if error.status in ("file_create_error", "file_write_error"):
        return f"{base}.cvt:{error}[{os.path.join(folder, os.path.basename(picture))}]"
    return f"{base}.cvt:{error}"


def sync_folder(folder):
    """Makes the renames into `folder` reach the disk (where the system can)."""
    if hasattr(os, "O_DIRECTORY"):
        descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(descriptor)
        finally:
            os.close(descriptor)


def write_whole(path, data, sync=False):
    """Writes `path` through a temporary file beside it and a rename: the
    picture is there whole or not at all, with the mode a new file gets
    (0666 less the umask), as the command's pictures have. With `sync` the
    bytes reach the disk before the rename."""
    path.parent.mkdir(parents=True, exist_ok=True)
    while True:
        temporary = path.parent / f".dask-convert-{secrets.token_hex(5)}.tmp"
        try:
            descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL
                                 | getattr(os, "O_BINARY", 0), 0o666)
            break
        except FileExistsError:
            continue
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.write(data)
            if sync:
                file.flush()
                os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def convert_to(argument, out_folder, sync=False):
    """Converts `argument` and puts its pictures in out_folder as NAME.bmp,
    NAME1.bmp, ...: (argument, converted, pictures, line).

    The library writes them (brelk.convert_file, without the GIL) beside a
    link to the container in a folder of the task's own inside out_folder,
    and each is renamed into place; where no link can be made, the frames
    are converted in memory and written from Python."""
    base = base_name(argument)
    name = os.path.basename(base)
    try:
        os.makedirs(out_folder, exist_ok=True)
        work = tempfile.mkdtemp(prefix=".dask-convert-", suffix=".tmp", dir=out_folder)
    except OSError:
        return argument, False, 0, f"{base}.cvt:file create error![{out_folder}]"
    try:
        try:
            os.symlink(os.path.abspath(f"{base}.cvt"), os.path.join(work, f"{name}.cvt"))
        except (OSError, NotImplementedError):
            return convert_in_memory(argument, out_folder, sync)
        line, converted = f"{base}.cvt:", True
        try:
            brelk.convert_file(os.path.join(work, name), sync=sync)
        except brelk.Error as error:
            line, converted = failure_line(base, error, out_folder), False
        pictures = 0
        for number in range(100):
            picture = picture_name(name, number)
            written = os.path.join(work, picture)
            if not os.path.exists(written):
                break
            target = os.path.join(out_folder, picture)
            try:
                os.replace(written, target)
            except OSError:
                return argument, False, pictures, f"{base}.cvt:file create error![{target}]"
            pictures += 1
        if sync and pictures:
            try:
                sync_folder(out_folder)
            except OSError:
                return argument, False, pictures, f"{base}.cvt:file write error![{out_folder}]"
        return argument, converted, pictures, line
    finally:
        shutil.rmtree(work, ignore_errors=True)


def convert_in_memory(argument, out_folder, sync=False):
    """convert_to through brelk.frames: one picture in memory at a time,
    each written whole from Python."""
    base = base_name(argument)
    name = os.path.basename(base)
    line, converted, pictures = f"{base}.cvt:", True, 0
    try:
        with open(f"{base}.cvt", "rb") as file:
            for frame in brelk.frames(file):
                target = Path(out_folder) / picture_name(name, frame.number)
                try:
                    write_whole(target, frame.bmp, sync)
                except OSError:
                    return argument, False, pictures, f"{base}.cvt:file create error![{target}]"
                pictures += 1
    except OSError:
        return argument, False, 0, f"file open error![{base}.cvt]"
    except brelk.Error as error:
        line, converted = failure_line(base, error), False
    return argument, converted, pictures, line


def convert_batch(task, arguments, folders):
    """One task for a batch of containers: `task` on each, in order."""
    if folders is None:
        return [task(argument) for argument in arguments]
    return [task(argument, folder) for argument, folder in zip(arguments, folders)]


# ---- the client ----


def containers_under(folder):
    """Every *.cvt under `folder` but folders: a link to nothing is there too,
    and fails as the command fails to open it."""
    return sorted(str(path) for path in Path(folder).rglob("*.cvt") if not path.is_dir())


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


def picture_folders(arguments, out=None, root=None):
    """The folder each argument's pictures go to."""
    if out is None:
        return [os.path.dirname(argument) or "." for argument in arguments]
    return [out_folder_of(argument, root, out) for argument in arguments]


def run(client, arguments, out=None, root=None, show_progress=False, batch=1, refused=None,
        sync=False):
    """Converts `arguments` on `client`'s cluster, `batch` containers a task;
    returns the results in their order: (argument, converted, pictures,
    line), a failure of the task itself as (argument, False, None, its text)
    for each of its containers, and an argument of `refused` (by default
    refusals()) as (argument, False, None, why), never converted."""
    from distributed import progress

    folders = picture_folders(arguments, out, root)
    if refused is None:
        refused = refusals(arguments, folders)
    task = convert_in_place if out is None else convert_to
    if sync:
        task = functools.partial(task, sync=True)
    chosen = [at for at, argument in enumerate(arguments) if argument not in refused]
    starts = range(0, len(chosen), batch)
    batches = [[arguments[at] for at in chosen[start : start + batch]] for start in starts]
    batch_folders = [
        None if out is None else [folders[at] for at in chosen[start : start + batch]]
        for start in starts
    ]
    futures = client.map(convert_batch, [task] * len(batches), batches, batch_folders, pure=False)
    if show_progress:
        progress(futures)
        print(file=sys.stderr)
    converted = {}
    for names, future in zip(batches, futures):
        try:
            converted.update((result[0], tuple(result)) for result in future.result())
        except Exception as error:  # a task that no worker could finish
            text = f"{type(error).__name__}: {error}"
            converted.update((name, (name, False, None, f"{name}: {text}")) for name in names)
    return [
        (argument, False, None, f"{argument}: {refused[argument]}")
        if argument in refused
        else converted[argument]
        for argument in arguments
    ]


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
    parser.add_argument("--workers", type=int, default=usable_cpus(),
                        help="worker processes of the LocalCluster (default: the CPUs this "
                             "process may run on)")
    parser.add_argument("--out", metavar="DIR", help="write the pictures under DIR")
    parser.add_argument("--sync", action="store_true",
                        help="every picture reaches the disk before it takes its name, so "
                             "that a power loss after the run loses none (a flush each)")
    parser.add_argument("--batch", type=int, default=1, metavar="N",
                        help="containers per task (default 1; more for many small containers)")
    args = parser.parse_args(argv)
    if (args.folder is None) == (args.list is None):
        parser.error("name a FOLDER or a --list FILE")
    if args.workers < 1 or args.batch < 1:
        parser.error("--workers and --batch must be at least 1")
    if args.folder is not None:
        if not os.path.isdir(args.folder):
            parser.error(f"{args.folder}: not a folder")
        arguments, root = containers_under(args.folder), args.folder
    else:
        try:
            arguments, root = containers_listed(args.list), None
        except (OSError, UnicodeDecodeError) as error:
            parser.error(f"--list {args.list}: {getattr(error, 'strerror', None) or error}")
    # Said before any container converts: the names the command would not
    # read, or whose pictures would collide.
    refused = refusals(arguments, picture_folders(arguments, args.out, root))
    for argument in arguments:
        if argument in refused:
            print(f"dask_convert: {argument}: {refused[argument]}", file=sys.stderr)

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
        results = run(client, arguments, args.out, root, sys.stderr.isatty(), args.batch,
                      refused, args.sync)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print("\n".join(summary(results)))
    return 0 if all(result[1] for result in results) else 1


def usable_cpus():
    """The CPUs this process may run on (taskset, cgroup cpusets), not all
    the machine has."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


if __name__ == "__main__":
    sys.exit(main())
