#!/usr/bin/python3
"""Opens every bitmap brelk writes with decoders users have (Pillow and
ImageMagick) and checks each against what the container says.

What the container says comes from a model of the container written here,
apart from the C++ code: table search, load base, entry walk, page decoding,
layout, palette and compositing, with brelk's documented rules for damaged
containers. For every bitmap both decoders must report its size and an 8-bit
palette image, every colour of the colour table, and every pixel.

    check_with_decoders.py BRELK WORK_DIR CONTAINER...

Exits 77 (skipped) when Pillow or ImageMagick is missing, unless
BRELK_REQUIRE_DECODERS is set, as CI does.
"""
import os
import shutil
import subprocess
import sys

SKIP = 77


def missing(what):
    print(f"skipped: {what} is not installed")
    sys.exit(1 if os.environ.get("BRELK_REQUIRE_DECODERS") else SKIP)


try:
    from PIL import Image
except ImportError:
    missing("Pillow (Debian's python3-pil, for /usr/bin/python3)")
MAGICK = shutil.which("convert")
if MAGICK is None or shutil.which("identify") is None:
    missing("ImageMagick (Debian's imagemagick)")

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


def check(brelk, work, container):
    name = os.path.basename(container)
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
    for n, (width, height, palette, rows) in enumerate(frames):
        bmp = os.path.join(folder, f"c{n if n else ''}.bmp")
        if not os.path.exists(bmp) or width == 0 or height == 0:
            continue  # decoders refuse empty pictures; the length checks cover them
        colours = [rgb(word) for word in palette]
        image = Image.open(bmp)
        image.load()
        if image.mode != "P" or image.size != (width, height):
            problems.append(f"{bmp}: Pillow reads {image.mode} {image.size}")
            continue
        table = image.getpalette()
        if [tuple(table[3 * i:3 * i + 3]) for i in range(256)] != colours:
            problems.append(f"{bmp}: Pillow's colour table differs")
        if image.tobytes() != b"".join(bytes(row) for row in rows):
            problems.append(f"{bmp}: Pillow's pixels differ")
        # %r: the image class (PseudoClass for a picture held as a colour
        # map) and its colour space (Gray when every colour is a grey).
        kind = subprocess.run(["identify", "-format", "%w %h %r %z", bmp],
                              capture_output=True, text=True).stdout.split()
        if len(kind) != 5 or kind[:3] != [str(width), str(height), "PseudoClass"] or \
                kind[4] != "8":
            problems.append(f"{bmp}: ImageMagick reads {kind}")
        pixels = subprocess.run([MAGICK, bmp, "-depth", "8", "rgb:-"], capture_output=True).stdout
        expected = b"".join(bytes(c for i in row for c in colours[i]) for row in rows)
        if pixels != expected:
            problems.append(f"{bmp}: ImageMagick's pixels differ")
    print(f"{name}: {len(frames)} bitmaps, {failure or 'no failure'}: "
          f"{'ok' if not problems else 'FAILED'}")
    for problem in problems:
        print("  " + problem)
    return not problems


def main():
    brelk, work, containers = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3:]
    os.makedirs(work, exist_ok=True)
    results = [check(brelk, work, c) for c in containers]
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
