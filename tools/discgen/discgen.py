#!/usr/bin/env python3
"""Disc images for tests: raw 2352-byte sectors from an ISO, CD-DA tracks and
CUE sheets. No packaged tool turns a 2048-byte ISO into raw sectors, so this
writes them itself: sync, BCD header, the Mode 2 Form 1 subheader, EDC
(CRC-32, reflected polynomial 0xD8018001, initial 0) and the ECMA-130 P and Q
parity over GF(2^8) with x^8+x^4+x^3+x^2+1 (a Mode 2 header counts as zero).

  discgen.py raw --mode 1|2 IN.iso OUT.bin    ISO to raw sectors
  discgen.py audio --sectors N OUT.bin        a CD-DA track (a tone)
  discgen.py fixtures OUTDIR                  the disc tests' image set (needs xorriso)
"""
import argparse
import math
import os
import subprocess
import sys

RAW = 2352
USER = 2048
SYNC = bytes([0x00] + [0xFF] * 10 + [0x00])


def _edc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xD8018001 if c & 1 else c >> 1
        table.append(c)
    return table


EDC_TABLE = _edc_table()


def edc(data):
    crc = 0
    for b in data:
        crc = EDC_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc


# GF(2^8): F[x] = x * alpha, B[x ^ F[x]] = x, that is B[y] = y / (1 + alpha).
GF_F = [((i << 1) ^ (0x11D if i & 0x80 else 0)) & 0xFF for i in range(256)]
GF_B = [0] * 256
for _i in range(256):
    GF_B[_i ^ GF_F[_i]] = _i


def _parity(sector, major_count, minor_count, major_mult, minor_inc, dest):
    """One ECC plane over sector[12:], parity bytes written at dest."""
    size = major_count * minor_count
    for major in range(major_count):
        index = (major >> 1) * major_mult + (major & 1)
        a = b = 0
        for _ in range(minor_count):
            t = sector[12 + index]
            index += minor_inc
            if index >= size:
                index -= size
            a ^= t
            b ^= t
            a = GF_F[a]
        a = GF_B[GF_F[a] ^ b]
        sector[dest + major] = a
        sector[dest + major + major_count] = a ^ b


def ecc(sector):
    _parity(sector, 86, 24, 2, 86, 2076)   # P
    _parity(sector, 52, 43, 86, 88, 2248)  # Q


def bcd(v):
    return (v // 10) * 16 + v % 10


def msf(lba):
    f = lba + 150
    return bytes([bcd(f // 4500), bcd((f // 75) % 60), bcd(f % 75)])


def raw_sector(lba, user, mode, submode=0x08):
    """A Mode 1 or Mode 2 Form 1 sector holding 2048 user bytes."""
    s = bytearray(RAW)
    s[0:12] = SYNC
    s[12:15] = msf(lba)
    s[15] = mode
    if mode == 1:
        s[16:2064] = user
        s[2064:2068] = edc(s[0:2064]).to_bytes(4, "little")
        ecc(s)
    else:
        sub = bytes([0, 0, submode, 0])
        s[16:24] = sub + sub
        s[24:2072] = user
        s[2072:2076] = edc(s[16:2072]).to_bytes(4, "little")
        header = bytes(s[12:16])
        s[12:16] = bytes(4)
        ecc(s)
        s[12:16] = header
    return bytes(s)


def iso_to_raw(iso, out, mode):
    data = open(iso, "rb").read()
    count = (len(data) + USER - 1) // USER
    with open(out, "wb") as f:
        for lba in range(count):
            user = data[lba * USER:(lba + 1) * USER].ljust(USER, b"\0")
            # The last sector ends the record and the file, as a mastering tool marks it.
            f.write(raw_sector(lba, user, mode, 0x89 if lba == count - 1 else 0x08))


def audio_track(out, sectors, period=100):
    """16-bit stereo PCM: a square-ish tone whose samples are easy to tell apart."""
    samples = bytearray()
    for i in range(sectors * RAW // 4):
        left = int(8000 * math.sin(2 * math.pi * i / period))
        samples += (left & 0xFFFF).to_bytes(2, "little") + ((-left) & 0xFFFF).to_bytes(2, "little")
    open(out, "wb").write(samples)


def write_cue(out, entries):
    """entries: (file name, [(track, type, index00 or None, index01 in frames)])."""
    def t(fr):
        return "%02d:%02d:%02d" % (fr // 4500, (fr // 75) % 60, fr % 75)
    lines = []
    for name, tracks in entries:
        lines.append('FILE "%s" BINARY' % name)
        for number, kind, i00, i01 in tracks:
            lines.append("  TRACK %02d %s" % (number, kind))
            if i00 is not None:
                lines.append("    INDEX 00 " + t(i00))
            lines.append("    INDEX 01 " + t(i01))
    open(out, "w", newline="\r\n").write("\n".join(lines) + "\n")


def exe_bytes(text_size):
    head = bytearray(USER)
    head[0:8] = b"PS-X EXE"
    head[0x10:0x14] = (0x80010000).to_bytes(4, "little")
    head[0x18:0x1C] = (0x80010000).to_bytes(4, "little")
    head[0x1C:0x20] = text_size.to_bytes(4, "little")
    head[0x30:0x34] = (0x801FFFF0).to_bytes(4, "little")
    text = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(text_size))
    return bytes(head) + text


def fixtures(outdir):
    tree = os.path.join(outdir, "tree")
    os.makedirs(os.path.join(tree, "DATA"), exist_ok=True)
    files = {
        "SYSTEM.CNF": b"BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n",
        "MAIN.EXE": exe_bytes(2 * USER),
        "README.TXT": bytes((i * 13) & 0xFF for i in range(5000)),
        "DATA/FILE.BIN": b"file in a folder\n" * 200,
    }
    for name, data in files.items():
        path = os.path.join(tree, name)
        open(path, "wb").write(data)
        os.utime(path, (946684800, 946684800))
    iso = os.path.join(outdir, "game.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-iso-level", "1", "--norock", "-no-pad", "-V", "QV TEST",
                    "--modification-date=2000010100000000", "-o", iso, tree],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    iso_to_raw(iso, os.path.join(outdir, "game_m2.bin"), 2)
    iso_to_raw(iso, os.path.join(outdir, "game_m1.bin"), 1)
    # Track 2 has a 2-second pregap in its own file, track 3 follows in the same file.
    audio_track(os.path.join(outdir, "Track 2.bin"), 150 + 40)
    for mode in (1, 2):
        write_cue(os.path.join(outdir, "game_m%d.cue" % mode),
                  [("game_m%d.bin" % mode, [(1, "MODE%d/2352" % mode, None, 0)]),
                   ("Track 2.bin", [(2, "AUDIO", 0, 150), (3, "AUDIO", None, 170)])])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("raw")
    r.add_argument("--mode", type=int, choices=(1, 2), default=2)
    r.add_argument("iso")
    r.add_argument("out")
    a = sub.add_parser("audio")
    a.add_argument("--sectors", type=int, required=True)
    a.add_argument("out")
    f = sub.add_parser("fixtures")
    f.add_argument("outdir")
    args = ap.parse_args()
    if args.cmd == "raw":
        iso_to_raw(args.iso, args.out, args.mode)
    elif args.cmd == "audio":
        audio_track(args.out, args.sectors)
    else:
        os.makedirs(args.outdir, exist_ok=True)
        fixtures(args.outdir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
