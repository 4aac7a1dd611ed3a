#!/usr/bin/env python3
"""Disc images for tests: raw 2352-byte sectors from an ISO, CD-DA tracks and
CUE sheets. No packaged tool turns a 2048-byte ISO into raw sectors, so this
writes them itself: sync, BCD header, the Mode 2 Form 1 subheader, EDC
(CRC-32, reflected polynomial 0xD8018001, initial 0) and the ECMA-130 P and Q
parity over GF(2^8) with x^8+x^4+x^3+x^2+1 (a Mode 2 header counts as zero).

  discgen.py raw --mode 1|2 IN.iso OUT.bin    ISO to raw sectors
  discgen.py audio --sectors N OUT.bin        a CD-DA track (a tone)
  discgen.py xa --hz F --seconds S OUT.bin    XA-ADPCM audio sectors of a sine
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


# ---- XA-ADPCM: our own encoder, Mode 2 Form 2 audio sectors ----

XA_K0 = (0, 60, 115, 98)
XA_K1 = (0, 0, -52, -55)
XA_GROUPS = 18


def _clamp16(v):
    return -32768 if v < -32768 else 32767 if v > 32767 else v


def _xa_try(x, f, rng, s1, s2):
    """Quantises one sound unit with filter f and range rng from history (s1, s2):
    (squared error, nibbles, new s1, new s2), through the decoder's own arithmetic."""
    k0, k1 = XA_K0[f], XA_K1[f]
    shift = 12 - rng
    step = 1 << shift
    err = 0
    nib = []
    for v in x:
        pred = (k0 * s1 + k1 * s2 + 32) >> 6
        r = v - pred
        n = (r + (step >> 1)) >> shift if r >= 0 else -((-r + (step >> 1)) >> shift)
        n = -8 if n < -8 else 7 if n > 7 else n
        out = _clamp16((n << shift) + pred)
        err += (out - v) * (out - v)
        nib.append(n & 15)
        s2, s1 = s1, out
    return err, nib, s1, s2


def xa_encode_unit(x, hist):
    """Filter 0-3 and range chosen for the least error; hist is [s1, s2], updated.
    Returns (parameter byte, 28 nibbles)."""
    if hist[0] == 0 and hist[1] == 0 and not any(x):
        return 0x0C, [0] * len(x)  # silence stays silence with any filter
    best = None
    for f in range(4):
        # Open-loop residual peak gives the range; its neighbour is tried too.
        a, b = hist
        peak = 0
        for v in x:
            pred = (XA_K0[f] * a + XA_K1[f] * b + 32) >> 6
            peak = max(peak, abs(v - pred))
            b, a = a, v
        shift = 0
        while shift < 12 and (7 << shift) < peak:
            shift += 1
        for sh in {shift, max(0, shift - 1), min(12, shift + 1)}:
            t = _xa_try(x, f, 12 - sh, hist[0], hist[1])
            if best is None or t[0] < best[0][0]:
                best = (t, f, 12 - sh)
    (err, nib, s1, s2), f, rng = best
    hist[0], hist[1] = s1, s2
    return (f << 4) | rng, nib


class XaEncoder:
    """Keeps each channel's history across sectors, as the decoder does."""

    def __init__(self, stereo, rate):
        self.stereo = stereo
        self.coding = (1 if stereo else 0) | (0 if rate == 37800 else 4)
        self.hl, self.hr = [0, 0], [0, 0]

    def frames_per_sector(self):
        return 2016 if self.stereo else 4032

    def groups(self, left, right=None):
        n = self.frames_per_sector()
        left = list(left[:n]) + [0] * (n - len(left[:n]))
        if self.stereo:
            right = list(right[:n]) + [0] * (n - len(right[:n]))
        out = bytearray()
        pos = 0
        for _ in range(XA_GROUPS):
            params, nibbles = [0] * 8, [[0] * 28 for _ in range(8)]
            for u in range(8):
                if self.stereo:
                    k = u // 2
                    src, hist = (left, self.hl) if u % 2 == 0 else (right, self.hr)
                    seg = src[pos + k * 28:pos + (k + 1) * 28]
                else:
                    seg, hist = left[pos + u * 28:pos + (u + 1) * 28], self.hl
                params[u], nibbles[u] = xa_encode_unit(seg, hist)
            pos += 112 if self.stereo else 224
            g = bytearray(128)
            g[0:4] = bytes(params[0:4])
            g[4:12] = bytes(params)
            g[12:16] = bytes(params[4:8])
            for t in range(28):
                for k in range(4):
                    g[16 + 4 * t + k] = nibbles[2 * k][t] | (nibbles[2 * k + 1][t] << 4)
            out += g
        return bytes(out)


def xa_sector(lba, groups, file=1, channel=0, coding=1, eof=False):
    """A Mode 2 Form 2 real-time audio sector around 2304 bytes of sound groups."""
    s = bytearray(RAW)
    s[0:12] = SYNC
    s[12:15] = msf(lba)
    s[15] = 2
    submode = 0x64 | (0x81 if eof else 0)
    sub = bytes([file, channel, submode, coding])
    s[16:24] = sub + sub
    s[24:24 + len(groups)] = groups
    s[2348:2352] = edc(s[16:2348]).to_bytes(4, "little")
    return bytes(s)


def sine(hz, rate, count, amp, phase0=0.0):
    return [int(round(amp * math.sin(2 * math.pi * hz * i / rate + phase0))) for i in range(count)]


def xa_stream(first_lba, left, right=None, rate=37800, interleave=1, file=1, channel=0):
    """Raw sectors of one XA channel from PCM; with interleave n the channel
    takes every n-th sector and the others carry silence on channels 1..n-1.
    The channel's last sector carries the end-of-file mark."""
    enc = XaEncoder(right is not None, rate)
    quiet = {c: XaEncoder(right is not None, rate) for c in range(1, interleave)}
    n = enc.frames_per_sector()
    units = max(1, (len(left) + n - 1) // n)
    out = bytearray()
    lba = first_lba
    for u in range(units):
        seg_l = left[u * n:(u + 1) * n]
        seg_r = right[u * n:(u + 1) * n] if right is not None else None
        out += xa_sector(lba, enc.groups(seg_l, seg_r), file, channel, enc.coding, eof=u == units - 1)
        lba += 1
        if u == units - 1:
            break
        for c in range(1, interleave):
            silent = [0] * n
            out += xa_sector(lba, quiet[c].groups(silent, silent if right is not None else None), file, c,
                             enc.coding)
            lba += 1
    return bytes(out)


def cdda_from_pcm(left, right):
    """CD-DA sectors (little-endian s16 pairs) padded with silence to whole sectors."""
    out = bytearray()
    for a, b in zip(left, right):
        out += (a & 0xFFFF).to_bytes(2, "little") + (b & 0xFFFF).to_bytes(2, "little")
    out += bytes((-len(out)) % RAW)
    return bytes(out)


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
    xa_fixtures(outdir)
    iso_to_raw(iso, os.path.join(outdir, "game_m1.bin"), 1)
    # Track 2 has a 2-second pregap in its own file, track 3 follows in the same file.
    audio_track(os.path.join(outdir, "Track 2.bin"), 150 + 40)
    for mode in (1, 2):
        write_cue(os.path.join(outdir, "game_m%d.cue" % mode),
                  [("game_m%d.bin" % mode, [(1, "MODE%d/2352" % mode, None, 0)]),
                   ("Track 2.bin", [(2, "AUDIO", 0, 150), (3, "AUDIO", None, 170)])])


def xa_fixtures(outdir):
    """xa.cue: 12 sectors of 37,800 Hz stereo XA (left 1 kHz, right 300 Hz) from
    LBA 0, the source PCM beside it (xa_source.raw, s16 stereo 37,800 Hz); and
    cdda.cue: a data track, then track 2 of 160 sectors at 440 Hz (left) and
    220 Hz (right) and track 3 of 20 sectors."""
    frames = 12 * 2016
    left = sine(1000, 37800, frames, 12000)
    right = sine(300, 37800, frames, 8000)
    open(os.path.join(outdir, "xa.bin"), "wb").write(xa_stream(0, left, right))
    src = bytearray()
    for a, b in zip(left, right):
        src += (a & 0xFFFF).to_bytes(2, "little") + (b & 0xFFFF).to_bytes(2, "little")
    open(os.path.join(outdir, "xa_source.raw"), "wb").write(bytes(src))
    write_cue(os.path.join(outdir, "xa.cue"), [("xa.bin", [(1, "MODE2/2352", None, 0)])])
    n2 = 160 * 588
    t2 = cdda_from_pcm(sine(440, 44100, n2, 10000), sine(220, 44100, n2, 6000))
    t3 = cdda_from_pcm(sine(880, 44100, 20 * 588, 3000), sine(880, 44100, 20 * 588, 3000))
    open(os.path.join(outdir, "cdda_audio.bin"), "wb").write(t2 + t3)
    write_cue(os.path.join(outdir, "cdda.cue"),
              [("game_m2.bin", [(1, "MODE2/2352", None, 0)]),
               ("cdda_audio.bin", [(2, "AUDIO", None, 0), (3, "AUDIO", None, 160)])])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("raw")
    r.add_argument("--mode", type=int, choices=(1, 2), default=2)
    r.add_argument("iso")
    r.add_argument("out")
    x = sub.add_parser("xa")
    x.add_argument("--hz", type=float, required=True)
    x.add_argument("--seconds", type=float, required=True)
    x.add_argument("--rate", type=int, choices=(37800, 18900), default=37800)
    x.add_argument("--mono", action="store_true")
    x.add_argument("--lba", type=int, default=0)
    x.add_argument("out")
    a = sub.add_parser("audio")
    a.add_argument("--sectors", type=int, required=True)
    a.add_argument("out")
    f = sub.add_parser("fixtures")
    f.add_argument("outdir")
    args = ap.parse_args()
    if args.cmd == "raw":
        iso_to_raw(args.iso, args.out, args.mode)
    elif args.cmd == "xa":
        n = int(args.seconds * args.rate)
        tone = sine(args.hz, args.rate, n, 12000)
        open(args.out, "wb").write(xa_stream(args.lba, tone, None if args.mono else tone, args.rate))
    elif args.cmd == "audio":
        audio_track(args.out, args.sectors)
    else:
        os.makedirs(args.outdir, exist_ok=True)
        fixtures(args.outdir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
