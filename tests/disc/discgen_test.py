#!/usr/bin/env python3
"""tools/discgen's sectors against the formats they claim: the Mode 2 Form 1
subheaders of a raw data track, the XA stream's interleave, subheaders and
sound-group headers, and its nibbles against an XA decoder written here from
the console's decoding rule (each one the nearest step to the source sample).

  discgen_test.py
"""
import os
import subprocess
import sys
import tempfile

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "discgen", "discgen.py")
sys.path.insert(0, os.path.dirname(TOOL))
import discgen  # noqa: E402

K0 = (0, 60, 115, 98)
K1 = (0, 0, -52, -55)


def edc_residue(data):
    """CRC-32 with the reflected polynomial 0xD8018001: 0 over data plus its EDC."""
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xD8018001 if crc & 1 else crc >> 1
    return crc


def check(cond, what):
    if not cond:
        sys.exit("discgen_test: " + what)


def raw_subheaders():
    # Three sectors: two whole, one short (padded); the last ends the record and the file.
    with tempfile.TemporaryDirectory() as d:
        iso = os.path.join(d, "in.iso")
        data = bytes(range(256)) * 8 * 2 + b"tail"
        open(iso, "wb").write(data)
        for mode in (1, 2):
            out = os.path.join(d, "out.bin")
            subprocess.run([sys.executable, TOOL, "raw", "--mode", str(mode), iso, out], check=True)
            raw = open(out, "rb").read()
            check(len(raw) == 3 * 2352, "three raw sectors")
            for lba in range(3):
                s = raw[lba * 2352:(lba + 1) * 2352]
                user = data[lba * 2048:(lba + 1) * 2048].ljust(2048, b"\0")
                if mode == 1:
                    check(s[16:2064] == user, "Mode 1 user data follows the header")
                    continue
                check(s[24:2072] == user, "Form 1 user data follows the subheader")
                sub = bytes([0, 0, 0x89 if lba == 2 else 0x08, 0])
                check(s[16:24] == sub + sub, "sector %d subheader %s" % (lba, s[16:24].hex()))


def decode_unit(group, unit, hist, out):
    """One 28-sample sound unit of a 128-byte group, as the console decodes it."""
    param = group[4 + unit]
    f, rng = (param >> 4) & 3, param & 15
    for t in range(28):
        b = group[16 + 4 * t + unit // 2]
        n = (b >> 4) if unit & 1 else b & 15
        n = n - 16 if n >= 8 else n
        pred = (K0[f] * hist[0] + K1[f] * hist[1] + 32) >> 6
        v = max(-32768, min(32767, ((n << 12) >> rng) + pred))
        hist[1], hist[0] = hist[0], v
        out.append((v, n, 1 << (12 - rng)))


def xa_sectors():
    # Interleave 3: the channel's sectors, each followed by two silent ones on
    # channels 1 and 2, until its last, which carries the end-of-file mark.
    frames = 2 * 2016 + 100
    left = discgen.sine(1000, 37800, frames, 12000)
    right = discgen.sine(300, 37800, frames, 8000)
    raw = discgen.xa_stream(10, left, right, 37800, 3, file=1)
    check(len(raw) == 7 * 2352, "3 sectors of the channel and 4 silent ones")
    decoded = ([], [])
    hist = ([0, 0], [0, 0])
    for i in range(7):
        s = raw[i * 2352:(i + 1) * 2352]
        channel = i % 3
        last = i == 6
        check(s[12:16] == discgen.msf(10 + i) + b"\x02", "header of sector %d" % i)
        sub = bytes([1, channel, 0xE5 if last else 0x64, 0x01])
        check(s[16:24] == sub + sub, "sector %d subheader %s" % (i, s[16:24].hex()))
        check(edc_residue(s[16:2352]) == 0, "Form 2 EDC of sector %d" % i)
        for g in range(18):
            group = s[24 + 128 * g:24 + 128 * (g + 1)]
            check(group[0:4] == group[4:8] and group[12:16] == group[8:12], "sound group header copies")
            if channel == 0:
                for u in range(8):
                    decode_unit(group, u, hist[u & 1], decoded[u & 1])
    for ch, src in ((0, left), (1, right)):
        got = decoded[ch]
        for i, v in enumerate(src):
            out, n, step = got[i]
            err = out - v
            # The nearest step, unless the nibble is at its end of the range.
            check(2 * abs(err) <= step or (n == 7 and err < 0) or (n == -8 and err > 0),
                  "channel %d sample %d: %d decodes to %d (step %d)" % (ch, i, v, out, step))


def xa_command():
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "tone.bin")
        # 0.25 s of 18,900 Hz mono: 4725 samples, 4032 a sector.
        subprocess.run([sys.executable, TOOL, "xa", "--hz", "500", "--seconds", "0.25", "--rate", "18900", "--mono",
                        "--lba", "4350", out], check=True)
        raw = open(out, "rb").read()
        check(len(raw) == 2 * 2352, "two sectors")
        check(raw[12:16] == bytes([0x01, 0x00, 0x00, 0x02]), "LBA 4350 is 01:00:00")
        check(raw[16:20] == bytes([1, 0, 0x64, 0x04]), "mono 18,900 Hz coding")
        check(raw[2352 + 16:2352 + 20] == bytes([1, 0, 0xE5, 0x04]), "the end-of-file mark")


raw_subheaders()
xa_sectors()
xa_command()
print("discgen_test: sectors as specified")
