#!/usr/bin/env bash
# Builds the disc fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time, seeded with a
# CUE sheet and the xorriso image of tools/discgen when xorriso is there.
#   run_disc_fuzz.sh [SECONDS]   (default 20)
#   QV_FUZZ_BUILD_DIR            build folder (default: build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-20}
build_dir=${QV_FUZZ_BUILD_DIR:-build-fuzz}
if ! command -v clang++ > /dev/null; then
  echo "run_disc_fuzz: clang++ not installed; skipped"
  exit 0
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQV_FUZZ=ON -DQV_SANITIZE=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF > /dev/null
cmake --build "$build_dir" -j4 --target disc_fuzz

corpus="$build_dir/disc_corpus"
mkdir -p "$corpus"
if [ -z "$(ls -A "$corpus")" ]; then
  printf '\000FILE "a.bin" BINARY\r\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\nFILE b.bin BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:02\n' > "$corpus/cue"
  if command -v xorriso > /dev/null; then
    seeds="$build_dir/disc_seeds"
    python3 tools/discgen/discgen.py fixtures "$seeds" > /dev/null
    # Selector 1: the image from sector 16 on; selector 2: the raw form as it stands.
    { printf '\001'; tail -c +$((16 * 2048 + 1)) "$seeds/game.iso"; } > "$corpus/iso"
    { printf '\002'; head -c $((24 * 2352)) "$seeds/game_m1.bin"; } > "$corpus/raw"
  fi
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build_dir/tests/fuzz/disc_fuzz" -max_total_time="$seconds" -max_len=131072 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus"
