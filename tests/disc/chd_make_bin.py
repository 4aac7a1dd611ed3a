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
OUT_DIR/cooked_*.bin/.cue: one data track of 24 sectors each, stored as a
cue names it: MODE1/2048, MODE2/2048 (Form 1 data), MODE2/2324 (Form 2
data), MODE2/2336 (subheader onwards) and MODE2/2352. LBA 16 holds a
volume descriptor of the volume COOKED; every other sector starts with
"LBA" and its number, then bytes (7 * lba + 3 * i) & 0xFF.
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


def cooked_data(lba, size):
    d = bytearray((7 * lba + 3 * i) & 0xFF for i in range(size))
    if lba == 16:
        d[0:6] = b"\x01CD001"
        d[40:72] = b"COOKED".ljust(32)
    else:
        d[0:8] = b"LBA%05d" % lba
    return bytes(d)


def cooked_images(out):
    # The Mode 2 sectors of the 2336 and 2352 forms mark their last sector's end of record.
    def form1(lba):
        return raw_sector(lba, cooked_data(lba, 2048), 2, 0x89 if lba == 23 else 0x08)
    kinds = {
        "mode1_2048": ("MODE1/2048", lambda lba: cooked_data(lba, 2048)),
        "mode2_2048": ("MODE2/2048", lambda lba: cooked_data(lba, 2048)),
        "mode2_2324": ("MODE2/2324", lambda lba: cooked_data(lba, 2324)),
        "mode2_2336": ("MODE2/2336", lambda lba: form1(lba)[16:]),
        "mode2_2352": ("MODE2/2352", form1),
    }
    for name, (kind, sector) in kinds.items():
        with open(os.path.join(out, "cooked_%s.bin" % name), "wb") as f:
            f.write(b"".join(sector(lba) for lba in range(24)))
        with open(os.path.join(out, "cooked_%s.cue" % name), "w") as f:
            f.write('FILE "cooked_%s.bin" BINARY\n  TRACK 01 %s\n    INDEX 01 00:00:00\n' % (name, kind))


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
    cooked_images(out)


main()
