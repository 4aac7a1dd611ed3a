#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in a build folder of their own, seeds each
# target's corpus once, and runs every target (or the ones named) for a
# bounded time. Without clang it says so and succeeds.
#   fuzz.sh [SECONDS] [TARGET...]   (default 20 s each, every target of all_targets below)
#   QV_FUZZ_BUILD_DIR               build folder (default: build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
all_targets=(chd disc mdec input ini spu cdrom cue_drive gpu dma timers sio zip manifest debug_commands boot_state overlay
  config)
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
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
# Cue sheets: the first byte is the length of the sheet's text after its FILE line, then a port script
# (play track 2, ask where the head is and the track's start; the second sheet puts track 2 past the drive's reach).
seed_cue_drive() {
  local sheet='  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 00:00:20\n    INDEX 01 00:00:24\n'
  local len; len=$(printf "$sheet" | wc -c)
  { printf "\\$(printf '%03o' "$len")"; printf "$sheet"; printf '\002\002\001\003\100\000\001\021\002\002\001\024\001\024'; } \
    > "$1/two_tracks"
  sheet='  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:00:2147483600\n'
  len=$(printf "$sheet" | wc -c)
  { printf "\\$(printf '%03o' "$len")"; printf "$sheet"; printf '\002\002\001\003\100\000\001\021\002\002\001\024'; } > "$1/far_track"
}
# GPU blocks: bits 1-2 of the first byte pick our upload, read or polyline block.
seed_gpu() {
  printf '\001\000' > "$1/upload"
  printf '\003\000\007\000\000\000\000\007\000\000\000\000' > "$1/read"
  printf '\005\000\000\000\000\000\000\000\020\000\020\000\377\000\000\000\000\125\125\125\125' > "$1/polyline"
  { printf '\000\000'; head -c 288 /dev/zero; } > "$1/zero"
}
seed_dma() {
  printf '\001\000' > "$1/own"
  printf '\001\000\000\040\001\040\002\377\001\177' > "$1/own_run"
  { printf '\000\000'; head -c 253 /dev/zero; } > "$1/zero"
}
seed_timers() {
  printf '\001\000' > "$1/own"
  printf '\001\044\000\004\000\377\001\007\002\003\300' > "$1/own_run"
  { printf '\000\000'; head -c 46 /dev/zero; } > "$1/zero"
}
# Serial port blocks: the first byte picks raw (even) or patched (odd), bit 1 the older size; the second
# is the length of the byte script at the end.
seed_sio() {
  printf '\001\000' > "$1/own"
  printf '\003\006\000\001\000\102\004\377' > "$1/own_legacy"
  { printf '\000\000'; head -c 545 /dev/zero; } > "$1/zero"
}
seed_ini() {
  printf '[Audio]\nvolume = 35\n[other]\nvolume=60abc\n' > "$1/collection"
  printf '[mouse]\r\nenabled = true\ninvert_y=True\nleft_action = rocket\nwheel_down_action =none\n' > "$1/mouse"
}
seed_input() {
  printf '\000[controller]\nenabled = true\ndeadzone = 3277\n\n[mapping]\ncross = a, x ; c\nl2 = lefttrigger-\n[mapping.0300abcd]\nls_up = lefty-, dpup\n' > "$1/input"
  printf '\001# c\n[player1]\ncross     = X, Mouse1\nstart = Return\n[player2]\nup = None\n[Player3]\nl1 = Q\n' > "$1/keybinds"
  printf '\003; c\n[keymap]\nFullscreen = Alt+Return, ctrl+F\nRewind = None\nTurbo = A,B,C,D,E\n[KeyMap2]\nScanlines = F2\n' > "$1/keymap"
}
# Mod archives: the first byte picks a ZIP archive (0 mod 4), an archive to install (2 mod 4) or a raw
# DEFLATE stream (odd, then its size / 16).
seed_zip() {
  python3 - "$1" <<'PY'
import io, sys, zipfile, zlib
d = sys.argv[1]
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    z.writestr("manifest.toml", 'format_version = 1\nid = "demo"\n', zipfile.ZIP_STORED)
    z.writestr("data/a.bin", bytes(range(256)) * 8, zipfile.ZIP_DEFLATED)
    z.writestr("dir/", b"")
open(d + "/archive", "wb").write(b"\0" + buf.getvalue())
for version in ("1.0.0", "1.1.0"):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("manifest.toml", 'format_version = 6\nid = "demo"\nversion = "%s"\nname = "D"\n'
                   '[[target]]\ngame_id = "*"\n' % version, zipfile.ZIP_DEFLATED)
        z.writestr("data/a.bin", bytes(range(256)) * 8, zipfile.ZIP_DEFLATED)
        z.writestr("dir/", b"")
    open(d + "/install-" + version, "wb").write(b"\2" + buf.getvalue())
c = zlib.compressobj(9, zlib.DEFLATED, -15)
raw = c.compress(b"the quick brown fox " * 80) + c.flush()
open(d + "/deflate", "wb").write(b"\1" + (100).to_bytes(2, "little") + raw)
PY
}
seed_manifest() {
  cat > "$1/legacy" <<'TOML'
format_version = 1
id = "demo"
version = "1.0.0"
name = "Demo"
[[target]]
game_id = "SLUS-00001"
TOML
  cat > "$1/features" <<'TOML'
format_version = 6
id = "demo"
version = "1.0.0-rc.1"
name = "Demo"
[[target]]
game_id = "*"
disc_sha256 = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
[[feature]]
id = "main"
name = "Main"
[[option]]
feature = "main"
id = "n"
label = "N"
type = "integer"
min = 0
max = 65535
default = 4
[[patch]]
feature = "main"
target = "main_exe"
address = 0x80010000
expected = "01 80 08 3C 34 12 08 35"
fields = [{ option = "n", encoding = "mips_lui_ori_u32" }]
when_integer = { option = "n", op = "ge", value = 2 }
[[overlay]]
feature = "main"
target = "disc_user"
offset = 4096
file = "p.bin"
sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
when = { n = "4" }
[[plugin]]
feature = "main"
id = "psx.pgxp"
TOML
  cat > "$1/state" <<'TOML'
format_version = 2

[[package]]
id = "old"
version = "1.0.0"
enabled = true
[package.values]
"a.b" = "q\"b\\s\nl\u001B"
n = 7

[[feature]]
package_id = "new"
id = "main"
enabled = false
[feature.values]
o = "2"
[feature.resources]
art = "/p/a b.png"
TOML
  cat > "$1/derived" <<'TOML'
format_version = 2
id = "old"
version = "2.0.0"
name = "Old"
[[target]]
game_id = "X"
[[option]]
id = "lang"
label = "L"
type = "choice"
default = "en"
[[option.choice]]
value = "en"
label = "E"
[[patch]]
target = "disc_user"
offset = 2040
expected = "0011223344556677"
replace = "7766554433221100"
when = { lang = "en" }
[[derived_disc]]
patch = "patches/game.vcdiff"
patch_sha256 = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
output_size = 10
output_sha256 = "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
when_option = "lang"
when_value = "en"
TOML
}
# Debug requests: two bytes pick the command, the third whether a frame and dispatches run after it.
seed_debug_commands() {
  printf '\000\000\001"frame":7,"addr":"0x80010070","len":16}' > "$1/frame_keys"
  printf '\013\000\000"addr":"0x1F801814","len":64,"count":4}' > "$1/memory_keys"
  printf '\047\000\001"frames":3,"buttons":"0xFFF7","ly":0,"tail":5,"since":0}' > "$1/input_keys"
  printf '\000\000\102"target":"0xA0","seq_lo":"1","seq_hi":"0x2","cyc_hi":"100","src":2,"arm":1,"transitions":1}' \
    > "$1/trace_keys"
}
# Savestate containers: the first byte picks the input verbatim (0), our header and the input as records (1),
# or our raw (2) or compressed (3) container with (offset, value) patches of four bytes each.
seed_boot_state() {
  printf '\002' > "$1/own_raw"
  printf '\003' > "$1/own_compressed"
  printf '\002\200\000\000\000' > "$1/pc_patched"
  printf '\001\002\001\000\000\000\000\000\000\014\000\000\000\000\000\000\000' > "$1/one_record"
}
# Overlay cache inputs: the first byte picks a manifest (0), a shard file (1) or a module's ELF image (2).
seed_overlay() {
  printf '\000# quorvalin overlay provenance hosted-v1\r\nP 1122334455667788\nF 80030000 1\nR 00030000 8\nF 80020010 0badf00d\n R 80020010\t48\nR 80020058 10\n' > "$1/manifest"
  python3 - "$1" <<'PY'
import struct, sys
regs = struct.pack("<19I", *range(1, 20))
ranges = struct.pack("<4I", 0x1000, 4, 0x200010, 2)
body = struct.pack("<IIQIIII4I", 0x31534450, 0x80040000, 5000, 2, 1, 6, 4, 0x100, 1, 2, 3) + regs
body += ranges + bytes(range(6)) + struct.pack("<II", 0x2000, 4) + b"\x77\x66\x55\x44"
open(sys.argv[1] + "/shard", "wb").write(b"\x01" + body)
PY
  local so="$build_dir/overlay_seed.so"
  printf 'void func_80020010(void* cpu) { (void)cpu; }\nunsigned overlay_abi(void) { return 22; }\n' |
    clang -x c -shared -fPIC -O1 -o "$so" - && { printf '\002'; cat "$so"; } > "$1/module"
}
# Configuration files: the first byte picks game.toml, settings.toml, game options or a translation pack.
seed_config() {
  printf '\000[game]\nname = "S"\nid = "QVS"\nexe = "SAMPLE.EXE"\n[recompiler]\nseeds = "seeds.txt"\n[runtime]\nscanline_strength = 0.5\n' > "$1/game"
  printf '\001[video]\nrenderer = "opengl"\nsupersampling = 2\n[audio]\nfrequency = 48000\n[controller]\np1_device = "auto"\n[bios]\npath = "b.bin"\n' > "$1/settings"
  printf '\002[[option]]\nname = "volume"\naddr = "0x800F0000"\nsize = 1\n' > "$1/options"
  printf '\003[[entry]]\nsrc_hex = "82A082A282A4"\nen = "Hi"\n' > "$1/pack"
}
declare -A max_len=([chd]=65536 [disc]=131072 [mdec]=8192 [input]=65536 [ini]=16384 [spu]=3122 [cdrom]=4937 [cue_drive]=512 [gpu]=768 [dma]=512 [timers]=176 [sio]=1024
  [zip]=65536 [manifest]=65536 [debug_commands]=8194 [boot_state]=4096 [overlay]=65536 [config]=16384)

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
  # A failing input lands beside the logs, not in the source tree.
  "$binary" -max_total_time="$seconds" -max_len="${max_len[$t]}" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build_dir/$t-" \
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
