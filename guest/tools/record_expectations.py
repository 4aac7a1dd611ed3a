#!/usr/bin/env python3
"""Runs the hosted builds of guest programs under qemu-mipsel and records what
they print (one hexadecimal result word per line) as NAME.txt, the expected
results of the bare builds. With --check, compares instead of writing.

usage: record_expectations.py --write|--check QEMU BUILD_DIR EXPECT_DIR NAME...
"""
import os
import subprocess
import sys


def run(qemu, path):
    out = subprocess.run([qemu, path], check=True, capture_output=True, text=True, timeout=60).stdout
    return out


def main(argv):
    if len(argv) < 6 or argv[1] not in ("--write", "--check"):
        raise SystemExit(__doc__)
    mode, qemu, build_dir, expect_dir, names = argv[1], argv[2], argv[3], argv[4], argv[5:]
    stale = []
    for name in names:
        got = run(qemu, os.path.join(build_dir, name + ".hosted"))
        path = os.path.join(expect_dir, name + ".txt")
        if mode == "--write":
            with open(path, "w") as f:
                f.write(got)
            print(f"{path}: {len(got.splitlines())} results")
        else:
            try:
                with open(path) as f:
                    want = f.read()
            except FileNotFoundError:
                want = None
            if want != got:
                stale.append(name)
    if stale:
        sys.stderr.write("expectations differ from the hosted builds (re-record with --write): "
                         + " ".join(stale) + "\n")
        return 1
    if mode == "--check":
        print(f"{len(names)} passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
