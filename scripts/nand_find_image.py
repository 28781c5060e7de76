#!/usr/bin/env python3
"""Finds where images start on a saved NAND image of the emulated SoC.

    nand_find_image.py NAND_IMG FILE...

Prints, for every image FILE (a 256-byte header, then the body), the first block whose page 0
holds the body's first page (the programmer writes the body from the start of the partition's
first good block), or -1. The saved image: "KORVNAND", version 2, page size, spare size, pages a
block, blocks, the factory-bad blocks, then the stored pages (number, main and spare bytes).
"""
import struct
import sys

HEADER = 256   # the image header; the programmer writes the body


def pages(path):
    with open(path, 'rb') as f:
        data = f.read()
    if data[:8] != b'KORVNAND':
        sys.exit(f'{path}: not a NAND image')
    ver, page, spare, ppb, blocks = struct.unpack_from('<5I', data, 8)
    at = 28
    (nbad,) = struct.unpack_from('<I', data, at)
    at += 4 + 4 * nbad
    (n,) = struct.unpack_from('<I', data, at)
    at += 4
    out = {}
    for _ in range(n):
        (p,) = struct.unpack_from('<I', data, at)
        at += 4
        out[p] = data[at:at + page]
        at += page + spare
    return out, page, ppb


def main():
    stored, page, ppb = pages(sys.argv[1])
    for path in sys.argv[2:]:
        with open(path, 'rb') as f:
            f.seek(HEADER)
            head = f.read(page)
        head = head.ljust(page, b'\xff')
        found = sorted(p // ppb for p, d in stored.items() if p % ppb == 0 and d == head)
        print(found[0] if found else -1)


main()
