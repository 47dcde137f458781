#!/usr/bin/python3
"""Opens every bitmap brelk writes with the decoders its users have and checks
each against what the container says: Pillow and ImageMagick (tools and
scripts), SDL2's SDL_LoadBMP and stb_image (games), GdkPixbuf (desktops).

What the container says comes from a model of the container written here,
apart from the C++ code: table search, load base, entry walk, page decoding,
layout, palette and compositing, with brelk's documented rules for damaged
containers. Every bitmap's own colour table and pixels must be the model's,
and every decoder must give every pixel's red, green and blue as that colour
table says. A bitmap of zero area (1078 bytes) or one over a decoder's limit
must be refused by the decoders that refuse it (see `refusal`); a decoder
that reads it instead fails the check too.

    check_with_decoders.py [--sdl2 PROGRAM] [--stb-image PROGRAM]
                           [--gdk-pixbuf PROGRAM] [--cross-build]
                           BRELK WORK_DIR CONTAINER...

The programs are those of tests/decoders/; a cross build (--cross-build)
has none, since they are this machine's programs, and checks its bitmaps
with Pillow and ImageMagick. A decoder that is missing (Pillow,
ImageMagick, or a program not given) is named and the test exits 77
(skipped) after checking with the others, unless BRELK_REQUIRE_DECODERS is
set, as CI does: then it fails.
"""
import argparse
import collections
import os
import shutil
import subprocess
import sys

SKIP = 77

try:
    from PIL import Image
except ImportError:
    Image = None
MAGICK = shutil.which("convert")
IDENTIFY = shutil.which("identify")

# Pillow refuses pictures of more than twice Image.MAX_IMAGE_PIXELS.
PILLOW_PIXELS = 178_956_970
# Debian's ImageMagick policy: width and height at most 16KP (16,000 pixels),
# and a pixel cache of 10 bytes a pixel (16-bit red, green, blue, alpha and
# the colour index) within its 1 GiB disk limit.
MAGICK_SIDE = 16_000
MAGICK_PIXELS = 2**30 // 10

PAGE = 16384


class Container:
    """The container's bytes with the reading rules of its format."""

    def __init__(self, data):
        self.data = data

    def byte(self, at):
        return self.data[at] if 0 <= at < len(self.data) else -1

    def word(self, at):
        value = self.byte(at) + self.byte(at + 1) * 256  # missing bytes are -1
        return value - 65536 if value >= 32768 else value

    def address(self, at):
        return self.byte(at) + self.byte(at + 1) * 256 + self.byte(at + 2) * 65536


def decode_packed(c, at, page):
    """Expands a packed stream into `page` in place."""
    out = 0

    def take():
        nonlocal at
        value = c.byte(at)
        if value >= 0:
            at += 1
        return value

    def copy(distance, length):
        nonlocal out
        for _ in range(length):
            if out >= PAGE:
                return False
            if distance:
                source = out - distance
                page[out] = page[source] if source >= 0 else 0
            out += 1
        return True

    while True:
        flags = take()
        if flags < 0:
            return
        for bit in range(8):
            if out >= PAGE:
                return
            t = take()
            if t < 0:
                return
            if not flags & (1 << bit):
                page[out] = t
                out += 1
            elif t < 0x80:
                b = take()
                if b < 0 or not copy((t & 3) * 256 + b, (t >> 2) + 3):
                    return
            elif t < 0xC0:
                if not copy((t & 0x0F) + 1, ((t >> 4) & 3) + 2):
                    return
            elif t < 0xFF:
                for _ in range((t & 0x3F) + 8):
                    value = take()
                    if value < 0 or out >= PAGE:
                        return
                    page[out] = value
                    out += 1
            else:
                return


def model(data):
    """Frames the container should give: (width, height, colour words,
    pixel rows top first), and whether the run ends in a failure."""
    c = Container(data)
    m = next((i for i in range(len(data) - 13)
              if data[i] == 0 and data[i + 1] == 0 and data[i + 5] == 0x80
              and data[i + 8] == 0 and data[i + 9] == 0 and data[i + 13] == 0x80), None)
    if m is None:
        return [], "table"
    base = 0x0FFFFFFF
    for slot in range(min(c.word(m + 6), 16)):
        base = min(base, c.address(m + 10 + 4 * slot))
    position, frames, output = m + 74, [], 0
    page = bytearray(PAGE)
    palette = [0] * 256
    while len(frames) < 100:
        count = c.word(position)
        if count <= 0 or position + 12 > len(data):
            break
        kind7, kind11 = data[position + 7], data[position + 11]
        if kind11 == 0x80 and kind7 != 0x80:
            if position + 12 + 24 * count > len(data):
                break
            pieces = []
            for p in range(count):
                r = position + 12 + 24 * p
                pieces.append(dict(x=c.word(r), y=c.word(r + 2), page=c.address(r + 4) - base,
                                   palette=c.address(r + 8) - base, number=c.word(r + 12),
                                   u=c.word(r + 14), v=c.word(r + 16), w=c.word(r + 20),
                                   h=c.word(r + 22)))
            position += 12 + 24 * count
            left = min([0] + [p["x"] for p in pieces])
            top = min([0] + [p["y"] for p in pieces])
            for p in pieces:
                p["x"] -= left
                p["y"] -= top
            right = max([0] + [p["x"] + p["w"] for p in pieces])
            bottom = max([0] + [p["y"] + p["h"] for p in pieces])
            width, height = (right + 3) & ~3, bottom
            too_big = any(p["x"] > 32767 or p["y"] > 32767 or p["x"] + p["w"] > 32767 or
                          p["y"] + p["h"] > 32767 for p in pieces) or width > 32767
            if too_big or width * height > 1 << 28:
                return frames, "canvas"
            # Drawing work: the page bytes each piece row actually reaches.
            work = 0
            for p in pieces:
                for j in range(max(p["h"], 0)):
                    source = (p["v"] + j) * 128 + p["u"]
                    work += max(0, min(p["w"], PAGE - source) - max(0, -source))
            if work > 16384 * count + (1 << 22):
                return frames, "drawing"
            output += 1078 + width * height
            if output > 1 << 30:
                return frames, "output"
            start = pieces[0]["palette"] + 512 * pieces[0]["number"] + 12
            if start >= 0:
                for k, value in enumerate(data[start:start + 512]):
                    word = palette[k // 2]
                    palette[k // 2] = (word & 0xFF00) | value if k % 2 == 0 else \
                        (word & 0x00FF) | value << 8
            rows = [bytearray(width) for _ in range(height)]
            frames.append((width, height, list(palette), rows))
            for p in pieces:
                block = p["page"]
                block_id = c.byte(block + 1) if block >= 0 else -1
                if block_id == 2:
                    supplied = data[block + 12:block + 12 + PAGE]
                    page[:len(supplied)] = supplied
                elif block_id == 3:
                    decode_packed(c, block + 12, page)
                else:
                    return frames, "id"
                for j in range(max(p["h"], 0)):
                    for k in range(max(p["w"], 0)):
                        index = (p["v"] + j) * 128 + p["u"] + k
                        if 0 <= index < PAGE and page[index]:
                            rows[p["y"] + j][p["x"] + k] = page[index]
        elif kind11 == 0x80:
            position += 8 + 8 * count
        else:
            position += 76
    return frames, None


def rgb(word):
    return ((word & 0x1F) << 3, (word & 0x3E0) >> 2, (word & 0x7C00) >> 7)


def rgb_bytes(rows, colours):
    """Red, green and blue of every pixel, rows top first."""
    indices = b"".join(bytes(row) for row in rows)
    out = bytearray(3 * len(indices))
    for channel in range(3):
        out[channel::3] = indices.translate(bytes(colour[channel] for colour in colours))
    return bytes(out)


def refusal(decoder, width, height):
    """Why `decoder` refuses a bitmap of width x height, or None if it reads it."""
    if width == 0 or height == 0:
        # stb_image gives an empty picture of the header's size instead.
        return None if decoder == "stb_image" else "zero area"
    if decoder == "Pillow" and width * height > PILLOW_PIXELS:
        return "over Pillow's pixel limit"
    if decoder == "ImageMagick" and max(width, height) > MAGICK_SIDE:
        return "over ImageMagick's side limit"
    if decoder == "ImageMagick" and width * height > MAGICK_PIXELS:
        return "over ImageMagick's pixel cache limit"
    return None


# What each decoder must report a bitmap as: a picture held as a colour map
# where the decoder keeps one, three channels without alpha where it expands.
def format_ok(decoder, kind):
    return {
        "Pillow": lambda: kind == "P",
        # %r is the image class (PseudoClass for a colour map) and its colour
        # space (Gray when every colour is a grey); %z the depth.
        "ImageMagick": lambda: kind.startswith("PseudoClass ") and kind.endswith(" 8"),
        "SDL2": lambda: kind == "SDL_PIXELFORMAT_INDEX8",
        "stb_image": lambda: kind == "channels=3",
        "GdkPixbuf": lambda: kind == "channels=3",
    }[decoder]()


class Refused(Exception):
    pass


def read_with_pillow(bmp):
    try:
        image = Image.open(bmp)
        image.load()
    except Exception as error:  # what Pillow raises on a file it refuses
        raise Refused(f"{type(error).__name__}: {error}") from None
    pixels = image.convert("RGB").tobytes() if image.mode == "P" else b""
    palette = image.getpalette() if image.mode == "P" else []
    extra = dict(indices=image.tobytes(),
                 table=[tuple(palette[3 * i:3 * i + 3]) for i in range(len(palette) // 3)])
    return image.size[0], image.size[1], image.mode, pixels, extra


def read_with_magick(bmp):
    pixels = subprocess.run([MAGICK, bmp, "-depth", "8", "rgb:-"], capture_output=True)
    if pixels.returncode != 0:
        raise Refused(pixels.stderr.decode(errors="replace").strip().splitlines()[0])
    kind = subprocess.run([IDENTIFY, "-format", "%w %h %r %z", bmp], capture_output=True,
                          text=True).stdout.split(maxsplit=2)
    if len(kind) != 3:
        return 0, 0, f"identify says {kind}", pixels.stdout, {}
    return int(kind[0]), int(kind[1]), kind[2], pixels.stdout, {}


def read_with_program(program):
    """Runs one of tests/decoders/ (see rgb_output.hpp for what it prints)."""
    # The libraries' own allocations that live until the exit are no fault of
    # theirs or ours: no leak report when the programs are built with ASan.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")

    def read(bmp):
        run = subprocess.run([program, bmp], capture_output=True, env=env)
        if run.returncode == 3:
            raise Refused(run.stderr.decode(errors="replace").strip())
        if run.returncode != 0:
            raise RuntimeError(f"{os.path.basename(program)} exited {run.returncode}: "
                               f"{run.stderr.decode(errors='replace').strip()}")
        line, _, pixels = run.stdout.partition(b"\n")
        width, height, kind = line.decode().split(maxsplit=2)
        return int(width), int(height), kind, pixels, {}
    return read


def check_file(bmp, width, height, colours, rows):
    """The bitmap's own headers, colour table and pixels, read byte by byte."""
    data = open(bmp, "rb").read()
    problems = []
    if len(data) != 1078 + width * height:
        return [f"{bmp}: {len(data)} bytes, expected {1078 + width * height}"]
    if int.from_bytes(data[18:22], "little") != width or \
            int.from_bytes(data[22:26], "little") != height:
        problems.append(f"{bmp}: its header gives another size")
    table = [(data[i + 2], data[i + 1], data[i]) for i in range(54, 1078, 4)]
    if table != colours:
        problems.append(f"{bmp}: its colour table is not the container's palette")
    bottom_up = b"".join(bytes(row) for row in reversed(rows))
    if data[1078:] != bottom_up:
        problems.append(f"{bmp}: its pixels are not the container's")
    return problems


def check(brelk, work, decoders, container, tally):
    name = os.path.basename(container)
    group = os.path.basename(os.path.dirname(os.path.abspath(container)))
    folder = os.path.join(work, name.replace(".", "_"))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(container, os.path.join(folder, "c.cvt"))
    run = subprocess.run([brelk, "c"], cwd=folder, capture_output=True, text=True)
    data = open(container, "rb").read()
    frames, failure = model(data)
    problems = []
    expected_status = 1 if failure else 0
    if run.returncode != expected_status:
        problems.append(f"status {run.returncode}, expected {expected_status} ({failure})")
    written = sorted(f for f in os.listdir(folder) if f.endswith(".bmp"))
    names = sorted(f"c{n if n else ''}.bmp" for n in range(len(frames)))
    if written != names:
        problems.append(f"bitmaps {written}, expected {names}")
    results = collections.Counter()
    for n, (width, height, palette, rows) in enumerate(frames):
        bmp = os.path.join(folder, f"c{n if n else ''}.bmp")
        if not os.path.exists(bmp):
            continue
        colours = [rgb(word) for word in palette]
        problems += check_file(bmp, width, height, colours, rows)
        expected = None
        for decoder, read in decoders.items():
            why = refusal(decoder, width, height)
            try:
                got_width, got_height, kind, pixels, extra = read(bmp)
            except Refused as refused:
                if why:
                    results[decoder, "refused"] += 1
                else:
                    problems.append(f"{bmp}: {decoder} refuses it: {refused}")
                continue
            except Exception as error:
                problems.append(f"{bmp}: {decoder}: {error}")
                continue
            if why:
                problems.append(f"{bmp}: {decoder} reads it, expected refused ({why})")
                continue
            if (got_width, got_height) != (width, height) or \
                    (width and height and not format_ok(decoder, kind)):
                problems.append(f"{bmp}: {decoder} reads {got_width} x {got_height} {kind}")
                continue
            if expected is None:
                expected = rgb_bytes(rows, colours)
            if pixels != expected:
                problems.append(f"{bmp}: {decoder}'s colours differ")
                continue
            if extra and (extra["table"][:256] != colours or
                          extra["indices"] != b"".join(bytes(row) for row in rows)):
                problems.append(f"{bmp}: {decoder}'s colour table or indices differ")
                continue
            results[decoder, "empty" if not (width and height) else "identical"] += 1
    for key, count in results.items():
        tally[group, key] += count
    print(f"{name}: {len(frames)} bitmaps, {failure or 'no failure'}: "
          f"{'ok' if not problems else 'FAILED'}")
    for problem in problems:
        print("  " + problem)
    return not problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sdl2")
    parser.add_argument("--stb-image")
    parser.add_argument("--gdk-pixbuf")
    parser.add_argument("--cross-build", action="store_true")
    parser.add_argument("brelk")
    parser.add_argument("work")
    parser.add_argument("containers", nargs="+")
    args = parser.parse_args()
    decoders, missing = {}, []
    if Image is not None:
        decoders["Pillow"] = read_with_pillow
    else:
        missing.append("Pillow (Debian's python3-pil, for /usr/bin/python3)")
    if MAGICK and IDENTIFY:
        decoders["ImageMagick"] = read_with_magick
    else:
        missing.append("ImageMagick (Debian's imagemagick)")
    for decoder, program, package in (("SDL2", args.sdl2, "libsdl2-dev"),
                                      ("stb_image", args.stb_image, "libstb-dev"),
                                      ("GdkPixbuf", args.gdk_pixbuf, "libgdk-pixbuf-2.0-dev")):
        if program:
            decoders[decoder] = read_with_program(os.path.abspath(program))
        elif not args.cross_build:
            missing.append(f"{decoder} (its program is built when CMake finds Debian's {package})")
    os.makedirs(args.work, exist_ok=True)
    tally = collections.Counter()
    brelk = os.path.abspath(args.brelk)
    results = [check(brelk, args.work, decoders, c, tally) for c in args.containers]
    print("\nbitmaps read identically / refused as expected / read as empty pictures:")
    groups = sorted({group for group, _ in tally})
    print("  " + " " * 12 + "".join(f"{g:>16}" for g in groups))
    for decoder in decoders:
        cells = []
        for g in groups:
            counts = [tally[g, (decoder, kind)] for kind in ("identical", "refused", "empty")]
            cells.append("/".join(str(c) for c in counts))
        print(f"  {decoder:<12}" + "".join(f"{c:>16}" for c in cells))
    if not all(results):
        sys.exit(1)
    if missing:
        for what in missing:
            print(f"skipped: {what} is not available")
        sys.exit(1 if os.environ.get("BRELK_REQUIRE_DECODERS") else SKIP)


if __name__ == "__main__":
    main()
