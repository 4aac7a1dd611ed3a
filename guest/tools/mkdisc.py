#!/usr/bin/env python3
"""A test disc that boots a guest program: SYSTEM.CNF naming the EXE, the EXE
itself, as an ISO 9660 image (xorriso) and its raw Mode 2 CUE/BIN form.

  mkdisc.py --xorriso PATH --exe PROGRAM.exe --name SAMPLE.EXE --out DIR/STEM
      writes DIR/STEM.iso, DIR/STEM.bin and DIR/STEM.cue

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


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--xorriso", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--name", default="SAMPLE.EXE", help="file name of the EXE on the disc (8.3, upper case)")
    ap.add_argument("--volume", default="QUORVALIN")
    ap.add_argument("--stack", default="801FFF00")
    ap.add_argument("--out", required=True, help="output path without extension")
    args = ap.parse_args()
    name = args.name.upper()
    stem = os.path.basename(args.out)
    out_dir = os.path.dirname(os.path.abspath(args.out))
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=out_dir) as tree:
        cnf = "BOOT = cdrom:\\%s;1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = %s\r\n" % (name, args.stack)
        with open(os.path.join(tree, "SYSTEM.CNF"), "w", newline="") as f:
            f.write(cnf)
        shutil.copyfile(args.exe, os.path.join(tree, name))
        for entry in os.listdir(tree):
            os.utime(os.path.join(tree, entry), (STAMP, STAMP))
        iso = args.out + ".iso"
        subprocess.run([args.xorriso, "-as", "mkisofs", "-iso-level", "1", "--norock", "-no-pad", "-V", args.volume,
                        "--modification-date=2000010100000000", "-o", iso, tree],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    discgen.iso_to_raw(iso, args.out + ".bin", 2)
    discgen.write_cue(args.out + ".cue", [(stem + ".bin", [(1, "MODE2/2352", None, 0)])])
    return 0


if __name__ == "__main__":
    sys.exit(main())
