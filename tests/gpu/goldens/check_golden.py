#!/usr/bin/env python3
"""Replays a GPU command fixture and compares the VRAM picture with its
golden byte for byte (goldens are kept gzipped: their deflate blocks are stored).

  check_golden.py GPU_REPLAY FIXTURE GOLDEN.png.gz OUT.png [GPU_REPLAY OPTIONS...]
"""
import gzip
import subprocess
import sys

replay, fixture, golden, out = sys.argv[1:5]
subprocess.run([replay] + sys.argv[5:] + [fixture, out], check=True)
got = open(out, "rb").read()
want = gzip.open(golden, "rb").read()
if got != want:
    first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    print("%s: differs from %s at byte %d (%d vs %d bytes); the picture is %s" % (fixture, golden, first, len(got), len(want), out))
    sys.exit(1)
print("%s: matches %s" % (fixture, golden))
