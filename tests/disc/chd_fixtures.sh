#!/usr/bin/env bash
# Makes the CHD test images: our BIN/CUE compressed by chdman once per codec,
# once with its default codec mix, uncompressed, and with an unstored pregap;
# a plain (non-CD) image per general codec; and one image per way a cue
# can store a data track (2048, 2324, 2336 or 2352 bytes a sector).
#   chd_fixtures.sh OUT_DIR CHDMAN PYTHON
# Without chdman it only says so; the tests that need the images then skip.
set -euo pipefail
out=$1 chdman=$2 python=$3
rm -f "$out/cdlz.chd"  # made last: the set is complete only when it is there
if [ ! -x "$chdman" ]; then
  echo "chd fixtures: chdman not found at $chdman (scripts/setup.sh installs it with npm); CHD image tests skip"
  exit 0
fi
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
"$python" "$here/chd_make_bin.py" "$out"
make() {  # make NAME CUE [codecs]
  local name=$1 cue=$2
  shift 2
  "$chdman" createcd -f -i "$out/$cue" -o "$out/$name.chd.tmp" "$@" > "$out/$name.log" 2>&1 ||
    { cat "$out/$name.log"; exit 1; }
  mv "$out/$name.chd.tmp" "$out/$name.chd"
}
for c in cdzl cdzs cdfl none; do make "$c" disc.cue -c "$c"; done
for c in zlib lzma zstd; do
  "$chdman" createraw -f -i "$out/raw.bin" -o "$out/raw_$c.chd" -hs 4096 -us 512 -c "$c" > "$out/raw_$c.log" 2>&1 ||
    { cat "$out/raw_$c.log"; exit 1; }
done
make mixed disc.cue
make gap gap.cue
# Uncompressed: chdman 0.289 writes some of these small images compressed
# with a hunk map that it cannot read back itself.
for k in mode1_2048 mode2_2048 mode2_2324 mode2_2336 mode2_2352; do make "cooked_$k" "cooked_$k.cue" -c none; done
make cdlz disc.cue -c cdlz  # last: its presence says the set is complete
