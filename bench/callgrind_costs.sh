#!/bin/sh
# Host instructions per guest instruction of the bench's guest programs, native,
# interpreted and through the dirty-RAM dispatcher as changed game text, and per
# dispatch and per RAM word store of the native runs, counted by callgrind
# (deterministic, unlike the timed rates).
# Usage: bench/callgrind_costs.sh [build dir]   (needs valgrind)
set -eu
build=${1:-build}
bench="$build/bench/recomp_bench"
command -v valgrind >/dev/null 2>&1 || { echo "callgrind_costs: valgrind not found" >&2; exit 1; }
[ -x "$bench" ] || { echo "callgrind_costs: $bench not built" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The programs' instruction counts, as the bench prints them.
"$bench" --benchmark_min_time=0.001 >"$dir/counts.txt" 2>/dev/null
for prog in Native Interpreted InterpretedDispatched LoopNative LoopInterpreted; do
    case $prog in *Native | *Dispatched) entry=psx_dispatch_call ;; *) entry=guest_interpret ;; esac
    valgrind --tool=callgrind --toggle-collect="$entry*" --callgrind-out-file="$dir/$prog.out" \
        "$bench" --benchmark_filter="^BM_GuestProgram$prog\$" --benchmark_min_time=0.2 >/dev/null 2>&1
    callgrind_annotate --threshold=100 --tree=calling --inclusive=yes "$dir/$prog.out" >"$dir/$prog.txt" 2>/dev/null
    callgrind_annotate --threshold=100 --tree=caller --inclusive=yes "$dir/$prog.out" >"$dir/$prog.callers" 2>/dev/null
    python3 - "$prog" "$entry" "$dir/$prog.txt" "$dir/$prog.callers" "$dir/counts.txt" <<'PY'
import re, sys
prog, entry, path, callers, counts = sys.argv[1:6]
num = lambda s: int(s.replace(',', ''))
text = open(counts).read()
insns = {'guest program': 0, 'call-free loop': 0}
for kind, n in re.findall(r'(guest program|call-free loop) of (\d+) instructions', text):
    insns[kind] = int(n)
guest = insns['call-free loop' if prog.startswith('Loop') else 'guest program']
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
# Runs: the calls into the entry (the interpreted bench also counts the program once).
runs = 0
pending = []
for line in open(callers):
    m = re.match(r'\s*[\d,]+ \([^)]*\)\s+(<|\*)\s+(\S+)(?: \(([\d,]+)x\))?', line)
    if not m:
        pending = []
        continue
    if m.group(1) == '<':
        # Caller names can hold spaces: the count is the line's last "(Nx)".
        found = re.findall(r'\(([\d,]+)x\)', line)
        pending.append(num(found[-1]) if found else 0)
    elif m.group(2).endswith(':' + entry) or (':' + entry + '(') in m.group(2):
        runs = max(runs, sum(pending))
        pending = []
if runs and guest:
    print(f'{prog}: {total / (runs * guest):.1f} host instructions per guest instruction ({runs} runs)')
if calls >= 100 and prog == 'Native':
    print(f'{prog}: {calls} dispatches, {(total - compiled) / calls:.0f} host instructions per dispatch '
          f'(outside generated code)')
if store_calls and prog == 'Native':
    print(f'{prog}: {store_calls} word stores, {store_ir / store_calls:.0f} host instructions per RAM word store')
PY
done
# The interpreter's loops: host instructions per guest instruction, the
# harness's fetch and calls included (a 1000-step call runs 1000 dispatcher
# steps, 10 guest instructions per 9 steps: the branch runs its delay slot).
ibench="$build/bench/quorvalin_bench"
[ -x "$ibench" ] || exit 0
for loop in AluLoop MixedLoop; do
    valgrind --tool=callgrind --callgrind-out-file="$dir/$loop.out" \
        "$ibench" --benchmark_filter="^BM_Interp$loop\$" --benchmark_min_time=0.2 >/dev/null 2>&1
    callgrind_annotate --tree=caller --inclusive=yes "$dir/$loop.out" >"$dir/$loop.txt" 2>/dev/null
    python3 - "$loop" "$dir/$loop.txt" <<'PY'
import re, sys
loop, path = sys.argv[1], sys.argv[2]
ir = calls = 0
last = None
for line in open(path):
    m = re.match(r'\s*([\d,]+) \([^)]*\)\s+<\s+.*? \(([\d,]+)x\)', line)
    if m:
        last = (int(m.group(1).replace(',', '')), int(m.group(2).replace(',', '')))
        continue
    if re.match(r'\s*[\d,]+ \([^)]*\)\s+\*\s+\S*thousand_steps', line) and last:
        ir, calls = last
        break
    last = None
if calls:
    print(f'Interp{loop}: {ir / (calls * 1000 * 10 / 9):.1f} host instructions per guest instruction')
PY
done
