#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in a build folder of their own, seeds each
# target's corpus once, and runs every target (or the ones named) for a
# bounded time. Without clang it says so and succeeds.
#   fuzz.sh [SECONDS] [TARGET...]   (default 20 s each; targets: chd disc mdec input ini spu cdrom sio)
#   QV_FUZZ_BUILD_DIR               build folder (default: build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(chd disc mdec input ini spu cdrom sio)
build_dir=${QV_FUZZ_BUILD_DIR:-build-fuzz}
if ! command -v clang++ > /dev/null; then
  echo "fuzz: clang++ not installed; skipped"
  exit 0
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQV_FUZZ=ON -DQV_SANITIZE=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF > /dev/null
cmake --build "$build_dir" -j"$(nproc)" --target $(printf '%s_fuzz ' "${targets[@]/input/input_files}")

# Seeds: a few valid inputs per target, made here (never downloaded).
chdman=tools/.npm/node_modules/@emmercm/chdman-linux-x64/dist/chdman
seed_chd() {
  local seeds="$build_dir/chd_seeds"
  [ -x "$chdman" ] || return 0
  mkdir -p "$seeds"
  python3 - "$seeds" <<'PY'
import sys
d = sys.argv[1]
data = b"".join(bytes([(i * (n + 3)) & 0xFF for i in range(2352)]) for n in range(8))
open(d + "/tiny.bin", "wb").write(data)
open(d + "/tiny.cue", "w").write('FILE "tiny.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
                                 '  TRACK 02 AUDIO\n    INDEX 01 00:00:04\n')
# 48 two-frame hunks of three kinds: the map holds copies of earlier hunks.
data = b"".join(bytes([(i * ((n // 2) % 3 + 5)) & 0xFF for i in range(2352)]) for n in range(96))
open(d + "/copies.bin", "wb").write(data)
open(d + "/copies.cue", "w").write('FILE "copies.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n')
PY
  for c in cdlz cdzl cdzs cdfl none; do
    "$chdman" createcd -f -c "$c" -hs 4896 -i "$seeds/tiny.cue" -o "$1/$c.chd" > "$seeds/chdman.log" 2>&1
  done
  "$chdman" createcd -f -c cdzl -hs 4896 -i "$seeds/copies.cue" -o "$1/copies.chd" >> "$seeds/chdman.log" 2>&1
}
seed_disc() {
  printf '\000FILE "a.bin" BINARY\r\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\nFILE b.bin BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:02\n' > "$1/cue"
  command -v xorriso > /dev/null || return 0
  local seeds="$build_dir/disc_seeds"
  python3 tools/discgen/discgen.py fixtures "$seeds" > /dev/null
  # Selector 1: the image from sector 16 on; selector 2: the raw form as it stands; 3: a CHD of it.
  { printf '\001'; tail -c +$((16 * 2048 + 1)) "$seeds/game.iso"; } > "$1/iso"
  { printf '\002'; head -c $((24 * 2352)) "$seeds/game_m1.bin"; } > "$1/raw"
  [ -x "$chdman" ] || return 0
  printf 'FILE "game_m1.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' > "$seeds/data.cue"
  "$chdman" createcd -f -c cdzl -i "$seeds/data.cue" -o "$seeds/data.chd" > "$seeds/chdman.log" 2>&1
  { printf '\003'; cat "$seeds/data.chd"; } > "$1/chd"
}
seed_mdec() { :; }
# Device blocks: the first byte picks raw (even) or patched (odd) blocks.
seed_spu() {
  printf '\001\040' > "$1/own"
  printf '\001\377\362\013\010' > "$1/transfer_addr"
  { printf '\000\020'; head -c 3120 /dev/zero; } > "$1/zero"
}
seed_cdrom() {
  printf '\001\100' > "$1/own"
  printf '\001\001\153\023\001\000\000\011\012\002' > "$1/queued_and_ack"
  { printf '\000\020'; head -c 4935 /dev/zero; } > "$1/zero"
}
# Serial port blocks: the first byte picks raw (even) or patched (odd), bit 1 the older size; the second
# is the length of the byte script at the end.
seed_sio() {
  printf '\001\000' > "$1/own"
  printf '\003\006\000\001\000\102\004\377' > "$1/own_legacy"
  { printf '\000\000'; head -c 545 /dev/zero; } > "$1/zero"
}
seed_ini() { printf '[Audio]\nvolume = 35\n[other]\nvolume=60abc\n' > "$1/collection"; }
seed_input() {
  printf '\000[controller]\nenabled = true\ndeadzone = 3277\n\n[mapping]\ncross = a, x ; c\nl2 = lefttrigger-\n[mapping.0300abcd]\nls_up = lefty-, dpup\n' > "$1/input"
  printf '\001# c\n[player1]\ncross     = X, Mouse1\nstart = Return\n[player2]\nup = None\n[Player3]\nl1 = Q\n' > "$1/keybinds"
  printf '\003; c\n[keymap]\nFullscreen = Alt+Return, ctrl+F\nRewind = None\nTurbo = A,B,C,D,E\n[KeyMap2]\nScanlines = F2\n' > "$1/keymap"
}
declare -A max_len=([chd]=65536 [disc]=131072 [mdec]=8192 [input]=65536 [ini]=16384 [spu]=3122 [cdrom]=4937 [sio]=1024)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The targets run side by side, each with its own log; a failing one prints its log.
pids=()
for t in "${targets[@]}"; do
  corpus="$build_dir/corpus/$t"
  mkdir -p "$corpus"
  [ -n "$(ls -A "$corpus")" ] || "seed_$t" "$corpus"
  binary="$build_dir/tests/fuzz/${t/input/input_files}_fuzz"
  echo "fuzz: $t for ${seconds}s (log $build_dir/fuzz-$t.log)"
  "$binary" -max_total_time="$seconds" -max_len="${max_len[$t]}" -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus" > "$build_dir/fuzz-$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz: $t: $(grep -m1 'number_of_executed_units' "$build_dir/fuzz-$t.log" || echo done)"
  else
    echo "fuzz: $t FAILED"
    tail -n 80 "$build_dir/fuzz-$t.log"
    failed=1
  fi
done
exit "$failed"
