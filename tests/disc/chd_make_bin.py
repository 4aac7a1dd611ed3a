#!/usr/bin/env python3
"""Writes the small BIN/CUE pair the CHD tests compress with chdman.

  chd_make_bin.py OUT_DIR

OUT_DIR/disc.bin: track 1 Mode 1 (40 sectors), track 2 Mode 2 Form 1 (40
sectors), track 3 audio (a 30-frame INDEX 00 pregap stored in the file,
then 90 frames: a tone, silence, noise). Data sectors carry sync, header,
EDC and P/Q ECC, so the encoder strips and the reader rebuilds them.
OUT_DIR/disc.cue names it; OUT_DIR/gap.cue is the same BIN with a PREGAP
of 2 seconds (not stored) before track 3. OUT_DIR/layout.txt gives the
first sector of each track in the BIN. OUT_DIR/raw.bin is 24 hunks of 4096
bytes for plain (non-CD) images: noise that no codec shrinks, a pattern,
and zeros that repeat.
"""
import math
import os
import random
import struct
import sys

SYNC = b"\x00" + b"\xff" * 10 + b"\x00"


def edc(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0xD8018001 if crc & 1 else 0)
    return crc


F = [0] * 256
B = [0] * 256
for i in range(256):
    j = ((i << 1) ^ (0x11D if i & 0x80 else 0)) & 0xFF
    F[i] = j
    B[i ^ j] = i


def ecc_part(s, major_count, minor_count, major_mult, minor_inc, dest):
    size = major_count * minor_count
    for major in range(major_count):
        index = (major >> 1) * major_mult + (major & 1)
        a = b = 0
        for _ in range(minor_count):
            t = s[12 + index]
            index += minor_inc
            if index >= size:
                index -= size
            a ^= t
            b ^= t
            a = F[a]
        a = B[F[a] ^ b]
        s[dest + major] = a
        s[dest + major + major_count] = a ^ b


def ecc(s):
    ecc_part(s, 86, 24, 2, 86, 0x81C)
    ecc_part(s, 52, 43, 86, 88, 0x8C8)


def bcd(v):
    return (v // 10) * 16 + v % 10


def header(lba, mode):
    a = lba + 150
    return bytes([bcd(a // 4500), bcd(a // 75 % 60), bcd(a % 75), mode])


def mode1(lba, rng):
    s = bytearray(2352)
    s[0:12] = SYNC
    s[12:16] = header(lba, 1)
    s[16:2064] = bytes(rng.getrandbits(8) if i % 7 else lba & 0xFF for i in range(2048))
    s[2064:2068] = struct.pack("<I", edc(s[0:2064]))
    ecc(s)
    return bytes(s)


def mode2_form1(lba, rng):
    s = bytearray(2352)
    s[0:12] = SYNC
    s[12:16] = b"\x00\x00\x00\x00"
    sub = bytes([0, 0, 0x08, 0]) * 2
    s[16:24] = sub
    s[24:2072] = bytes((i * lba + rng.getrandbits(3)) & 0xFF for i in range(2048))
    s[2072:2076] = struct.pack("<I", edc(s[16:2072]))
    ecc(s)  # over a zero header, as Mode 2 requires
    s[12:16] = header(lba, 2)
    return bytes(s)


def audio(n, rng):
    out = bytearray()
    for i in range(588):
        t = n * 588 + i
        if n < 40:
            l = int(9000 * math.sin(t * 0.031))
            r = int(7000 * math.sin(t * 0.047))
        elif n < 70:
            l = r = 0
        else:
            l = rng.randint(-20000, 20000)
            r = rng.randint(-20000, 20000)
        out += struct.pack("<hh", l, r)
    return bytes(out)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(29)
    sectors = []
    for lba in range(40):
        sectors.append(mode1(lba, rng))
    for lba in range(40, 80):
        sectors.append(mode2_form1(lba, rng))
    t3 = len(sectors)
    for n in range(120):
        sectors.append(audio(n, rng))
    with open(os.path.join(out, "disc.bin"), "wb") as f:
        f.write(b"".join(sectors))
    body = ('FILE "disc.bin" BINARY\n'
            "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
            "  TRACK 02 MODE2/2352\n    INDEX 01 00:00:40\n"
            "  TRACK 03 AUDIO\n%s    INDEX 00 00:01:05\n    INDEX 01 00:01:35\n")
    with open(os.path.join(out, "disc.cue"), "w") as f:
        f.write(body % "")
    with open(os.path.join(out, "gap.cue"), "w") as f:
        f.write(body % "    PREGAP 00:02:00\n")
    with open(os.path.join(out, "layout.txt"), "w") as f:
        f.write("0 40 %d\n" % t3)
    raw = bytearray()
    for h in range(24):
        if h % 3 == 0:
            raw += bytes(rng.getrandbits(8) for _ in range(4096))
        elif h % 3 == 1:
            raw += bytes((i * h) & 0xFF for i in range(4096))
        else:
            raw += bytes(4096)
    with open(os.path.join(out, "raw.bin"), "wb") as f:
        f.write(raw)


main()
