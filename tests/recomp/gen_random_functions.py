#!/usr/bin/env python3
"""Writes short random guest functions (assembly) and their start states (a
C++ header) from a fixed seed, for the test that runs each one translated and
interpreted and compares the two runs, cycles included.

usage: gen_random_functions.py --seed N --count N --asm OUT.S --header OUT.h

The mix leans on what the cycle model is sensitive to: loads with uses at
distance 0..3, loads in delay slots, stores around loads, MULT/DIV with
MFHI/MFLO at various distances, forward branches to leaders reached from
several paths, short counted loops, and code that crosses cache lines. Each
function is entered with a1 pointing at a 256-byte buffer in RAM, t5 at the
scratchpad and t6 at the page of the RAM word the bus keeps a history of, the
only memory it loads from or stores to, and returns through ra; it traps on
nothing. A few stores go where the in-line RAM store does not (the
scratchpad, that word, and any store while the cache is isolated), so that
they take the bus."""
import argparse
import random

BASE = 0x80010000
POOL = [2, 3, 4, 6, 7, 8, 9, 10, 11, 12]  # the registers the code works on
BUF = 5                                    # a1: the buffer
COUNTER = 25                               # t9: loop counters only
BUF_SIZE = 256
SCRATCH = 13                               # t5: the scratchpad, from its start
WATCHED = 14                               # t6: 0x80079D00, whose word at 0x44 the bus notes
WATCHED_WORD = 0x44
SR_SAVED, SR_SET = 15, 24                  # t7, t8: the status register around an isolated stretch

ALU_R = ["addu", "subu", "and", "or", "xor", "nor", "slt", "sltu", "sllv", "srlv", "srav"]
SHIFT = ["sll", "srl", "sra"]
ALU_I_SIGNED = ["addiu", "slti", "sltiu"]
ALU_I_LOGIC = ["andi", "ori", "xori"]
LOADS = ["lw", "lw", "lw", "lh", "lhu", "lb", "lbu", "lwl", "lwr"]
STORES = ["sw", "sw", "sh", "sb", "swl", "swr"]
ALIGN = {"lw": 4, "sw": 4, "lh": 2, "lhu": 2, "sh": 2}
MULDIV = ["mult", "multu", "div", "divu"]
BRANCH2 = ["beq", "bne"]
BRANCH1 = ["blez", "bgtz", "bltz", "bgez"]
CHOSEN_VALUES = [0, 1, 2, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0xFFFF, 0x8000, 7, 0xFFFFFFF9]


def muldiv(op, s, t):
    # DIV's $0 destination names the machine instruction, not the checking macro.
    return f"{op} {'$0, ' if op.startswith('div') else ''}${s}, ${t}"


class Gen:
    def __init__(self, rng):
        self.r = rng
        self.out = []         # instruction and label lines of the function being written
        self.labels = []      # forward labels not placed yet: [name, items left, register to use there]
        self.n_labels = 0

    # ---- one instruction ----

    def src(self):
        r = self.r.random()
        if r < 0.08:
            return 0
        if r < 0.12:
            return BUF
        return self.r.choice(POOL)

    def dst(self, avoid=()):
        return self.r.choice([x for x in POOL if x not in avoid])

    def emit(self, text):
        self.out.append("    " + text)

    def alu(self, avoid=(), reads=None):
        """One ALU instruction writing a pool register not in avoid; reads names a register it reads."""
        r = self.r
        d = self.dst(avoid)
        s = reads if reads is not None else self.src()
        kind = r.random()
        if kind < 0.45:
            a, b = (s, self.src()) if r.random() < 0.5 else (self.src(), s)
            self.emit(f"{r.choice(ALU_R)} ${d}, ${a}, ${b}")
        elif kind < 0.6:
            self.emit(f"{r.choice(SHIFT)} ${d}, ${s}, {r.randrange(32)}")
        elif kind < 0.8:
            self.emit(f"{r.choice(ALU_I_SIGNED)} ${d}, ${s}, {r.randint(-32768, 32767)}")
        elif kind < 0.95 or reads is not None:
            self.emit(f"{r.choice(ALU_I_LOGIC)} ${d}, ${s}, {r.randrange(65536)}")
        else:
            self.emit(f"lui ${d}, {r.randrange(65536)}")
        return d

    def offset(self, op):
        a = ALIGN.get(op, 1)
        return self.r.randrange(0, BUF_SIZE, a)

    def load(self, avoid=()):
        op = self.r.choice(LOADS)
        rt = self.dst(avoid)
        # Now and then from the scratchpad, which has no access time.
        base = SCRATCH if self.r.random() < 0.05 else BUF
        self.emit(f"{op} ${rt}, {self.offset(op)}(${base})")
        return rt

    def store(self, value=None):
        op = self.r.choice(STORES)
        v = value if value is not None else self.src()
        r = self.r.random()
        if r < 0.06:
            # To the scratchpad: the bus's store.
            self.emit(f"{op} ${v}, {self.offset(op)}(${SCRATCH})")
        elif r < 0.09 and op not in ("swl", "swr"):
            # The word the bus keeps a history of, in RAM: the bus's store too.
            self.emit(f"{op} ${v}, {WATCHED_WORD}(${WATCHED})")
        else:
            self.emit(f"{op} ${v}, {self.offset(op)}(${BUF})")

    def muldiv(self):
        self.emit(muldiv(self.r.choice(MULDIV), self.src(), self.src()))

    def cop_read(self, avoid=()):
        """A coprocessor read, which lands like a load with no access time."""
        rt = self.dst(avoid)
        r = self.r.random()
        if r < 0.6:
            self.emit(f"mfc0 ${rt}, ${self.r.choice([12, 14, 15])}")
        elif r < 0.8:
            self.emit(f"mfc2 ${rt}, ${self.r.choice([0, 1, 6, 8, 9, 12, 13, 15, 30, 31])}")
        else:
            self.emit(f"cfc2 ${rt}, ${self.r.choice([0, 1, 5, 6, 24, 26, 31])}")
        return rt

    def use(self, reg, avoid=()):
        """An instruction that reads reg: ALU, store, MULT/DIV or a move to HI/LO."""
        r = self.r.random()
        if r < 0.6:
            self.alu(avoid=avoid, reads=reg)
        elif r < 0.8:
            self.store(value=reg)
        elif r < 0.9:
            self.emit(muldiv(self.r.choice(MULDIV), reg, self.src()))
        else:
            self.emit(f"{self.r.choice(['mthi', 'mtlo'])} ${reg}")

    def slot(self, avoid=()):
        """A delay slot: mostly loads and stores; returns the register a load wrote."""
        r = self.r.random()
        if r < 0.4:
            return self.load(avoid)
        if r < 0.6:
            self.store()
        elif r < 0.7:
            self.muldiv()
        elif r < 0.75:
            return self.cop_read(avoid)
        elif r < 0.8:
            self.emit(f"{self.r.choice(['mfhi', 'mflo'])} ${self.dst(avoid)}")
        elif r < 0.85:
            self.emit("nop")
        else:
            self.alu(avoid)
        return None

    # ---- items: a few instructions with a timing point ----

    def load_use(self, avoid=()):
        """A load, then a use of its register after 0..3 others (a store among them at times)."""
        rt = self.load(avoid) if self.r.random() < 0.85 else self.cop_read(avoid)
        gap = self.r.choice([0, 0, 1, 1, 2, 3])
        for k in range(gap):
            r = self.r.random()
            if k == 0 and r < 0.3:
                self.store()
            elif r < 0.45:
                self.load(avoid=tuple(avoid) + (rt,))
            else:
                self.alu(avoid=tuple(avoid) + (rt,))
        self.use(rt, avoid)

    def stores(self):
        isolated = self.r.random() < 0.2
        if isolated:
            # The cache isolated (SR bit 16): the stores write nothing, the RAM or
            # the scratchpad.
            self.emit(f"mfc0 ${SR_SAVED}, $12")
            self.emit(f"lui ${SR_SET}, 1")
            self.emit(f"or ${SR_SET}, ${SR_SAVED}, ${SR_SET}")
            self.emit(f"mtc0 ${SR_SET}, $12")
        for _ in range(self.r.randint(2, 4)):
            self.store()
        if isolated:
            self.emit(f"mtc0 ${SR_SAVED}, $12")
        if self.r.random() < 0.5:
            self.load_use()

    def muldiv_use(self, avoid=()):
        self.muldiv()
        gap = self.r.choice([0, 0, 1, 2, 3, 5, 6, 8, 9, 12, 13, 20, 33, 36, 37, 40])
        for _ in range(gap):
            r = self.r.random()
            if r < 0.15:
                self.load(avoid)
            elif r < 0.2:
                self.store()
            else:
                self.alu(avoid)
        r = self.r.random()
        if r < 0.1:
            self.emit(f"{self.r.choice(['mthi', 'mtlo'])} ${self.src()}")
        elif r < 0.2:
            self.muldiv()
        d = self.dst(avoid)
        self.emit(f"{self.r.choice(['mfhi', 'mflo'])} ${d}")
        if self.r.random() < 0.5:
            self.emit(f"{self.r.choice(['mfhi', 'mflo'])} ${self.dst(avoid)}")
        if self.r.random() < 0.5:
            self.use(d, avoid)

    def straight(self, avoid=()):
        r = self.r.random()
        if r < 0.4:
            self.load_use(avoid)
        elif r < 0.55:
            self.stores()
        elif r < 0.75:
            self.muldiv_use(avoid)
        else:
            for _ in range(self.r.randint(1, 3)):
                self.alu(avoid)

    def branch(self):
        """A forward branch (or jump) to a label that other branches may share, with a delay slot
        that often loads a register the target's first instruction reads."""
        r = self.r
        if self.labels and r.random() < 0.5:
            label = r.choice(self.labels)
        else:
            self.n_labels += 1
            label = [f".L{self.fn}_{self.n_labels}", r.randint(0, 6), None]
            self.labels.append(label)
        form = r.random()
        if form < 0.45:
            self.emit(f"{r.choice(BRANCH2)} ${self.src()}, ${r.choice(POOL + [0])}, {label[0]}")
        elif form < 0.85:
            self.emit(f"{r.choice(BRANCH1)} ${self.src()}, {label[0]}")
        elif form < 0.93:
            self.emit(f"b {label[0]}")
        else:
            self.emit(f"j {label[0]}")
        loaded = self.slot()
        if loaded is not None and r.random() < 0.7:
            label[2] = loaded

    def loop(self):
        """A counted backward loop: 1..5 passes of a short branch-free body."""
        r = self.r
        self.n_labels += 1
        top = f".L{self.fn}_{self.n_labels}"
        trips = r.randint(1, 5)
        self.emit(f"addiu ${COUNTER}, $0, {trips}")
        self.out.append(f"{top}:")
        for _ in range(r.randint(1, 3)):
            self.straight()
        if r.random() < 0.5:
            self.emit(f"addiu ${COUNTER}, ${COUNTER}, -1")
            if r.random() < 0.5:
                self.emit(f"bne ${COUNTER}, $0, {top}")
            else:
                self.emit(f"bgtz ${COUNTER}, {top}")
            self.slot()
        else:
            # Counted down in the delay slot: trips + 1 passes.
            self.emit(f"bne ${COUNTER}, $0, {top}")
            self.emit(f"addiu ${COUNTER}, ${COUNTER}, -1")

    def place_labels(self, all_of_them=False):
        due = [x for x in self.labels if all_of_them or x[1] <= 0]
        for x in self.labels:
            x[1] -= 1
        if not due:
            return
        for x in due:
            self.labels.remove(x)
            self.out.append(f"{x[0]}:")
        used = [x[2] for x in due if x[2] is not None]
        if used:
            self.use(used[0])

    def function(self, fn):
        self.fn = fn
        self.out = []
        self.labels = []
        self.n_labels = 0
        for _ in range(self.r.randint(5, 12)):
            kind = self.r.random()
            if kind < 0.45:
                self.straight()
            elif kind < 0.8:
                self.branch()
            else:
                # Labels are never placed inside a loop: its counter is set above the top.
                self.loop()
            self.place_labels()
        self.place_labels(all_of_them=True)
        self.emit("jr $31")
        self.slot()
        for _ in range(self.r.randrange(4)):
            self.emit("nop")  # moves the next function's start within its cache line
        return self.out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--seed", type=int, required=True)
    p.add_argument("--count", type=int, required=True)
    p.add_argument("--asm", required=True)
    p.add_argument("--header", required=True)
    args = p.parse_args()
    rng = random.Random(args.seed)
    gen = Gen(rng)

    asm = ["/* Generated by gen_random_functions.py: do not edit. */",
           "    .set noreorder", "    .set noat", "    .set nomacro", "    .text", "    .globl _start", "_start:"]
    starts = []
    address = BASE
    for fn in range(args.count):
        body = gen.function(fn)
        asm.append(f"    .globl rnd_{fn}")
        asm.append(f"    .type rnd_{fn}, @function")
        asm.append(f"rnd_{fn}:")
        asm.extend(body)
        regs = {}
        for x in POOL:
            regs[x] = rng.choice(CHOSEN_VALUES) if rng.random() < 0.4 else rng.getrandbits(32)
        hilo = (rng.getrandbits(32), rng.getrandbits(32))
        starts.append((address, regs, hilo))
        # Every line of a body is one instruction or a label (no macros expand).
        address += 4 * sum(1 for x in body if not x.endswith(":"))
    asm.append("")

    buffer = [rng.getrandbits(32) for _ in range(BUF_SIZE // 4)]
    h = ["// Generated by gen_random_functions.py: do not edit.", "#pragma once", "",
         f"constexpr u32 kRandomBufferReg = {BUF};",
         f"constexpr u32 kRandomScratchReg = {SCRATCH};",
         f"constexpr u32 kRandomWatchedReg = {WATCHED};",
         f"constexpr u32 kRandomPool[] = {{{', '.join(str(x) for x in POOL)}}};",
         "constexpr u32 kRandomBuffer[] = {"]
    for i in range(0, len(buffer), 8):
        h.append("    " + ", ".join(f"0x{w:08X}u" for w in buffer[i:i + 8]) + ",")
    h.append("};")
    h.append("struct RandomFunction {")
    h.append("    u32 entry;")
    h.append(f"    u32 pool[{len(POOL)}]; // start values of kRandomPool's registers")
    h.append("    u32 hi, lo;")
    h.append("};")
    h.append("constexpr RandomFunction kRandomFunctions[] = {")
    for address, regs, (hi, lo) in starts:
        vals = ", ".join(f"0x{regs[x]:08X}u" for x in POOL)
        h.append(f"    {{0x{address:08X}u, {{{vals}}}, 0x{hi:08X}u, 0x{lo:08X}u}},")
    h.append("};")
    h.append("")
    with open(args.asm, "w") as f:
        f.write("\n".join(asm))
    with open(args.header, "w") as f:
        f.write("\n".join(h))


if __name__ == "__main__":
    main()
