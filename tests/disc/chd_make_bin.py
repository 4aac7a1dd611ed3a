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

# The raw-sector encoder (sync, header, EDC, P/Q ECC) is the disc fixture generator's.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "discgen"))
from discgen import raw_sector  # noqa: E402


def mode1(lba, rng):
    return raw_sector(lba, bytes(rng.getrandbits(8) if i % 7 else lba & 0xFF for i in range(2048)), 1)


def mode2_form1(lba, rng):
    return raw_sector(lba, bytes((i * lba + rng.getrandbits(3)) & 0xFF for i in range(2048)), 2)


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
