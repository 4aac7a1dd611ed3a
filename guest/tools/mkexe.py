#!/usr/bin/env python3
"""Wraps a linked guest ELF into a PS-X EXE: the 2048-byte header followed by
the loaded bytes from the lowest load address, padded to a multiple of 2048.

usage: mkexe.py INPUT.elf OUTPUT.exe [--stack ADDRESS]
       mkexe.py --check-rom IMAGE    (fails unless IMAGE is exactly 512 KiB)
"""
import struct
import sys

HEADER_SIZE = 2048
ROM_SIZE = 524288
PT_LOAD = 1


def load_segments(elf):
    if elf[:4] != b"\x7fELF" or elf[4] != 1 or elf[5] != 1:
        raise SystemExit("mkexe: not a 32-bit little-endian ELF file")
    entry, phoff = struct.unpack_from("<II", elf, 0x18)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x2A)
    segments = []
    for i in range(phnum):
        p_type, p_offset, p_vaddr, _, p_filesz, _, _, _ = struct.unpack_from(
            "<8I", elf, phoff + i * phentsize)
        if p_type == PT_LOAD and p_filesz > 0:
            segments.append((p_vaddr, elf[p_offset:p_offset + p_filesz]))
    if not segments:
        raise SystemExit("mkexe: no loadable bytes")
    return entry, sorted(segments)


def build(elf, stack):
    entry, segments = load_segments(elf)
    base = segments[0][0]
    end = max(vaddr + len(data) for vaddr, data in segments)
    image = bytearray(end - base)
    for vaddr, data in segments:
        image[vaddr - base:vaddr - base + len(data)] = data
    image += bytes(-len(image) % HEADER_SIZE)
    header = bytearray(HEADER_SIZE)
    header[0:8] = b"PS-X EXE"
    struct.pack_into("<IIII", header, 0x10, entry, 0, base, len(image))
    struct.pack_into("<II", header, 0x30, stack, 0)
    return bytes(header) + bytes(image)


def main(argv):
    if len(argv) == 3 and argv[1] == "--check-rom":
        with open(argv[2], "rb") as f:
            size = len(f.read())
        if size != ROM_SIZE:
            raise SystemExit(f"mkexe: {argv[2]} is {size} bytes, a ROM image must be {ROM_SIZE}")
        return
    if len(argv) not in (3, 5) or (len(argv) == 5 and argv[3] != "--stack"):
        raise SystemExit(__doc__)
    stack = int(argv[4], 0) if len(argv) == 5 else 0x801EFFF0
    with open(argv[1], "rb") as f:
        exe = build(f.read(), stack)
    with open(argv[2], "wb") as f:
        f.write(exe)


if __name__ == "__main__":
    main(sys.argv)
