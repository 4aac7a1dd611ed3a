#!/usr/bin/env bash
# Builds the input-file fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time, seeded with the
# default input.ini and a small keybinds.ini.
#   run_input_fuzz.sh [SECONDS]   (default 20)
#   QV_FUZZ_BUILD_DIR             build folder (default: build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-20}
build_dir=${QV_FUZZ_BUILD_DIR:-build-fuzz}
if ! command -v clang++ > /dev/null; then
  echo "run_input_fuzz: clang++ not installed; skipped"
  exit 0
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQV_FUZZ=ON -DQV_SANITIZE=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF > /dev/null
cmake --build "$build_dir" -j4 --target input_files_fuzz

corpus="$build_dir/input_corpus"
mkdir -p "$corpus"
if [ -z "$(ls -A "$corpus")" ]; then
  printf '\000[controller]\nenabled = true\ndeadzone = 3277\n\n[mapping]\ncross = a, x ; c\nl2 = lefttrigger-\n[mapping.0300abcd]\nls_up = lefty-, dpup\n' > "$corpus/input"
  printf '\001# c\n[player1]\ncross     = X, Mouse1\nstart = Return\n[player2]\nup = None\n[Player3]\nl1 = Q\n' > "$corpus/keybinds"
  printf '\003; c\n[keymap]\nFullscreen = Alt+Return, ctrl+F\nRewind = None\nTurbo = A,B,C,D,E\n[KeyMap2]\nScanlines = F2\n' > "$corpus/keymap"
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build_dir/tests/fuzz/input_files_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus"
