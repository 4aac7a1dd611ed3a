#!/usr/bin/env python3
"""A test disc that boots a guest program: SYSTEM.CNF naming the EXE, the EXE
itself, as an ISO 9660 image (xorriso) and its raw Mode 2 CUE/BIN form.

  mkdisc.py --xorriso PATH --exe PROGRAM.exe --name SAMPLE.EXE --out DIR/STEM
            [--xa NAME:HZ:SECONDS] [--cdda HZ:SECONDS] [--file NAME=PATH ...]
      writes DIR/STEM.iso, DIR/STEM.bin and DIR/STEM.cue

--xa adds the file NAME: a sine as 37,800 Hz stereo XA-ADPCM on file 1,
channel 0, one sector in 8 (double speed), the other channels silent.
--cdda adds track 2 (DIR/STEM_track2.bin): a sine as CD-DA.

Dates are fixed, so the same inputs give byte-identical images.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "discgen"))
import discgen  # noqa: E402

STAMP = 946684800  # 2000-01-01
XA_LEVEL = 12000
XA_INTERLEAVE = 8


def xa_tone(hz, seconds):
    n = int(seconds * 37800)
    tone = discgen.sine(hz, 37800, n, XA_LEVEL)
    return tone


def root_extent(iso, name):
    """The first LBA of a file in the root directory of the ISO."""
    with open(iso, "rb") as f:
        data = f.read()
    pvd = data[16 * 2048:17 * 2048]
    root = int.from_bytes(pvd[156 + 2:156 + 6], "little")
    size = int.from_bytes(pvd[156 + 10:156 + 14], "little")
    d = data[root * 2048:root * 2048 + size]
    at = 0
    while at < len(d):
        n = d[at]
        if n == 0:
            at = (at // 2048 + 1) * 2048
            continue
        ident = d[at + 33:at + 33 + d[at + 32]].decode("ascii", "replace")
        if ident.split(";")[0] == name:
            return int.from_bytes(d[at + 2:at + 6], "little")
        at += n
    raise SystemExit("mkdisc: %s is not in the root directory" % name)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--xorriso", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--name", default="SAMPLE.EXE", help="file name of the EXE on the disc (8.3, upper case)")
    ap.add_argument("--volume", default="QUORVALIN")
    ap.add_argument("--stack", default="801FFF00")
    ap.add_argument("--out", required=True, help="output path without extension")
    ap.add_argument("--xa", help="NAME:HZ:SECONDS, an XA-ADPCM file")
    ap.add_argument("--cdda", help="HZ:SECONDS, CD-DA track 2")
    ap.add_argument("--file", action="append", default=[], help="NAME=PATH, one more file in the root directory")
    args = ap.parse_args()
    xa = None
    if args.xa:
        xa_name, hz, seconds = args.xa.split(":")
        xa_name = xa_name.upper()
        tone = xa_tone(float(hz), float(seconds))
        units = (len(tone) + 2015) // 2016
        xa_sectors = (units - 1) * XA_INTERLEAVE + 1
        xa = (xa_name, tone, xa_sectors)
    name = args.name.upper()
    stem = os.path.basename(args.out)
    out_dir = os.path.dirname(os.path.abspath(args.out))
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=out_dir) as tree:
        cnf = "BOOT = cdrom:\\%s;1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = %s\r\n" % (name, args.stack)
        with open(os.path.join(tree, "SYSTEM.CNF"), "w", newline="") as f:
            f.write(cnf)
        shutil.copyfile(args.exe, os.path.join(tree, name))
        for extra in args.file:
            extra_name, _, path = extra.partition("=")
            shutil.copyfile(path, os.path.join(tree, extra_name.upper()))
        if xa:
            # A place holder of the file's size: its sectors become audio sectors below.
            with open(os.path.join(tree, xa[0]), "wb") as f:
                f.write(bytes(xa[2] * 2048))
        for entry in os.listdir(tree):
            os.utime(os.path.join(tree, entry), (STAMP, STAMP))
        os.utime(tree, (STAMP, STAMP))  # the root directory's own record is dated too
        iso = args.out + ".iso"
        subprocess.run([args.xorriso, "-as", "mkisofs", "-iso-level", "1", "--norock", "-no-pad", "-V", args.volume,
                        "--modification-date=2000010100000000", "-o", iso, tree],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    discgen.iso_to_raw(iso, args.out + ".bin", 2)
    if xa:
        lba = root_extent(iso, xa[0])
        with open(args.out + ".bin", "r+b") as f:
            f.seek(lba * discgen.RAW)
            f.write(discgen.xa_stream(lba, xa[1], xa[1], 37800, XA_INTERLEAVE))
    entries = [(stem + ".bin", [(1, "MODE2/2352", None, 0)])]
    if args.cdda:
        hz, seconds = (float(v) for v in args.cdda.split(":"))
        n = int(seconds * 44100)
        tone = discgen.sine(hz, 44100, n, XA_LEVEL)
        with open(args.out + "_track2.bin", "wb") as f:
            f.write(discgen.cdda_from_pcm(tone, tone))
        entries.append((stem + "_track2.bin", [(2, "AUDIO", None, 0)]))
    discgen.write_cue(args.out + ".cue", entries)
    return 0


if __name__ == "__main__":
    sys.exit(main())
