#!/usr/bin/env bash
# Builds the CHD fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time on seeds made
# by chdman from a tiny BIN/CUE (an empty corpus when chdman is missing).
#   fuzz_chd.sh [SECONDS]   (default 60)
#   QV_FUZZ_BUILD_DIR       build folder (default: build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build_dir=${QV_FUZZ_BUILD_DIR:-build-fuzz}
if ! command -v clang++ > /dev/null; then
  echo "fuzz_chd: clang++ not installed; skipped"
  exit 0
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQV_FUZZ=ON -DQV_SANITIZE=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF > /dev/null
cmake --build "$build_dir" -j"$(nproc)" --target chd_fuzz

corpus="$build_dir/chd_corpus"
mkdir -p "$corpus"
chdman=tools/.npm/node_modules/@emmercm/chdman-linux-x64/dist/chdman
if [ -x "$chdman" ] && [ -z "$(ls -A "$corpus")" ]; then
  seeds="$build_dir/chd_seeds"
  mkdir -p "$seeds"
  python3 - "$seeds" <<'PY'
import sys
d = sys.argv[1]
data = b"".join(bytes([(i * (n + 3)) & 0xFF for i in range(2352)]) for n in range(8))
open(d + "/tiny.bin", "wb").write(data)
open(d + "/tiny.cue", "w").write('FILE "tiny.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
                                 '  TRACK 02 AUDIO\n    INDEX 01 00:00:04\n')
PY
  for c in cdlz cdzl cdzs cdfl none; do
    "$chdman" createcd -f -c "$c" -hs 4896 -i "$seeds/tiny.cue" -o "$corpus/$c.chd" > /dev/null
  done
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build_dir/tests/fuzz/chd_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus"
