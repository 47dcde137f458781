#!/usr/bin/python3
"""Writes containers whose frames sit at the edges of what decoders accept:

    empty_frames.cvt   frames of zero area (1078-byte bitmaps) between
                       ordinary ones
    side_limit.cvt     frames 16000 and 16004 wide, 16000 and 16001 high
    pixel_limit.cvt    a frame of 15996 x 11188 = 178,963,248 pixels

    make_limit_containers.py OUT_DIR

Each is written here byte by byte from the container layout, apart from the
C++ builder, so that the decoder test does not depend on it.
"""
import os
import struct
import sys

BASE = 0x010000  # the address of file offset 0


def address(offset):
    """The 4-byte address of a file offset, high byte 0x80."""
    return struct.pack("<I", (BASE + offset) | 0x80000000)


def piece(x, y, page, palette, u=0, v=0, w=128, h=128, number=0):
    return struct.pack("<hh", x, y) + address(page) + address(palette) + \
        struct.pack("<hhhhhh", number, u, v, 0, w, h)


def container(frames):
    """frames: a list of piece lists, each piece a dict for piece() without
    the page and palette offsets, which are filled in here."""
    table = b"\xff\xff" + b"\x00\x00" + address(0) + struct.pack("<h", 1) + b"\x00\x00" + \
        address(0) + b"\x00" * 60
    entries_size = sum(12 + 24 * len(pieces) for pieces in frames) + 12
    page_at = len(table) + entries_size
    # A raw page of every index but 0 in diagonal bands, with a transparent
    # hole in the middle, so that pieces show the canvas background.
    page = bytearray((c + 3 * r) % 255 + 1 for r in range(128) for c in range(128))
    for r in range(48, 80):
        page[r * 128 + 48:r * 128 + 80] = bytes(32)
    page_block = b"\x00\x02" + b"\x00" * 10 + bytes(page)
    palette_at = page_at + len(page_block)
    # Colour words of every 5-bit level in each channel, some with bit 15 set,
    # and 0x7FFF (248, 248, 248) at the last index.
    words = [(i * 7 & 31) | (i * 13 & 31) << 5 | (i * 29 & 31) << 10 | (i & 1) << 15
             for i in range(255)] + [0x7FFF]
    palette_block = b"\x00" * 12 + struct.pack("<256H", *words)
    entries = b""
    for pieces in frames:
        entries += struct.pack("<h", len(pieces)) + b"\x00" * 9 + b"\x80"
        for p in pieces:
            entries += piece(page=page_at, palette=palette_at, **p)
    entries += b"\x00" * 12  # a count of 0 ends the list
    data = table + entries + page_block + palette_block
    assert len(table) + len(entries) == page_at
    return data


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    ordinary = [dict(x=0, y=0), dict(x=100, y=20, u=8, v=8, w=60, h=50)]
    cases = {
        "empty_frames.cvt": [
            ordinary,
            [dict(x=0, y=0, w=0, h=8)],          # 0 wide
            [dict(x=0, y=0, w=8, h=0)],          # 8 wide, 0 high
            [dict(x=0, y=0, w=-5, h=-5)],        # negative sizes: 0 x 0
            ordinary,
        ],
        "side_limit.cvt": [
            [dict(x=0, y=0, h=2), dict(x=16000 - 128, y=0, h=2)],   # 16000 x 2
            [dict(x=0, y=0, h=2), dict(x=16004 - 128, y=0, h=2)],   # 16004 x 2
            [dict(x=0, y=0, w=4), dict(x=0, y=16000 - 128, w=4)],   # 4 x 16000
            [dict(x=0, y=0, w=4), dict(x=0, y=16001 - 128, w=4)],   # 4 x 16001
        ],
        "pixel_limit.cvt": [
            [dict(x=0, y=0), dict(x=15996 - 128, y=11188 - 128)],
        ],
    }
    for name, frames in cases.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(container(frames))


if __name__ == "__main__":
    main()
