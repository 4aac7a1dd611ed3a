#!/bin/sh
# Host instructions per dispatch and per RAM word store of the native guest
# programs, counted by callgrind (deterministic, unlike the timed rates).
# Usage: bench/callgrind_costs.sh [build dir]   (needs valgrind)
set -eu
build=${1:-build}
bench="$build/bench/recomp_bench"
command -v valgrind >/dev/null 2>&1 || { echo "callgrind_costs: valgrind not found" >&2; exit 1; }
[ -x "$bench" ] || { echo "callgrind_costs: $bench not built" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for prog in Native LoopNative; do
    valgrind --tool=callgrind --toggle-collect=psx_dispatch_call --callgrind-out-file="$dir/$prog.out" \
        "$bench" --benchmark_filter="^BM_GuestProgram$prog\$" --benchmark_min_time=0.01 >/dev/null 2>&1
    callgrind_annotate --threshold=100 --tree=calling --inclusive=yes "$dir/$prog.out" >"$dir/$prog.txt" 2>/dev/null
    python3 - "$prog" "$dir/$prog.txt" <<'PY'
import re, sys
prog, path = sys.argv[1], sys.argv[2]
num = lambda s: int(s.replace(',', ''))
total = 0
compiled = calls = 0
store_ir = store_calls = 0
block = None
for line in open(path):
    m = re.match(r'\s*([\d,]+) \([^)]*\)\s+(\*|>)\s+(\S+)(?: \(([\d,]+)x\))?', line)
    if line.strip().endswith('PROGRAM TOTALS'):
        total = num(line.split()[0])
    if not m:
        continue
    ir, kind, name, count = num(m.group(1)), m.group(2), m.group(3), m.group(4)
    if kind == '*':
        block = name
        if name.endswith(':psx_write_word') and not store_ir:
            store_ir = ir
        continue
    if name.endswith(':psx_write_word') and count:
        store_calls += num(count)
    # Calls from the runtime into generated functions: the guest work.
    gen = r':(OpenBIOS_)?func_'
    if block and not re.search(gen, block) and re.search(gen, name) and count:
        compiled += ir
        calls += num(count)
if calls >= 100:
    print(f'{prog}: {calls} dispatches, {(total - compiled) / calls:.0f} host instructions per dispatch '
          f'(outside generated code)')
if store_calls:
    print(f'{prog}: {store_calls} word stores, {store_ir / store_calls:.0f} host instructions per RAM word store')
PY
done
