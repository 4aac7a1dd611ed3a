"""Overlay modules from a capture file: the functions at each record's entry
and seed addresses, translated into C for the module side of the overlay
contract (runtime/psx_overlay_module.h: the services table is the module's
only way into the runtime), one module per record.

The translation is deliberately plain. A function is the code reachable from
its entry inside its record; each instruction charges one cycle into the
module's counter; loads and stores go through the CPUState's bus pointers;
calls go out through the services table and come back; a branch back to
earlier code is an interrupt check point. Whatever the module does not do
itself (system calls, coprocessor work, unaligned accesses, overflow traps,
code past the record) it leaves to the interpreter by storing that
instruction's address in pc and returning, before anything of the
instruction happened."""
import base64
import zlib

from mips import Insn

PHYS = 0x1FFFFFFF
MAX_RANGES = 16

# Instructions the module runs itself, outside branches and jumps.
ALU3 = {"addu": "{a} + {b}", "subu": "{a} - {b}", "and": "{a} & {b}", "or": "{a} | {b}", "xor": "{a} ^ {b}",
        "nor": "~({a} | {b})", "slt": "(u32)((s32){a} < (s32){b})", "sltu": "(u32)({a} < {b})",
        "sllv": "{b} << ({a} & 31u)", "srlv": "{b} >> ({a} & 31u)", "srav": "(u32)((s32){b} >> ({a} & 31u))"}
SHIFTS = {"sll": "{t} << {sa}u", "srl": "{t} >> {sa}u", "sra": "(u32)((s32){t} >> {sa})"}
IMMS = {"addiu": "{s} + {simm}", "slti": "(u32)((s32){s} < (s32){simm})", "sltiu": "(u32)({s} < {simm})",
        "andi": "{s} & {imm}", "ori": "{s} | {imm}", "xori": "{s} ^ {imm}"}
LOADS = {"lb": ("read_byte", 0, "(u32)(s32)(s8)"), "lbu": ("read_byte", 0, "(u32)(u8)"),
         "lh": ("read_half", 1, "(u32)(s32)(s16)"), "lhu": ("read_half", 1, "(u32)(u16)"),
         "lw": ("read_word", 3, "")}
STORES = {"sb": ("write_byte", 0, " & 0xFFu"), "sh": ("write_half", 1, " & 0xFFFFu"), "sw": ("write_word", 3, "")}
OTHER = {"add", "sub", "addi", "lui", "mult", "multu", "div", "divu", "mfhi", "mflo", "mthi", "mtlo",
         "lwl", "lwr", "swl", "swr"}
# Instructions that may leave to the interpreter at run time.
MAY_LEAVE = {"add", "sub", "addi", "lh", "lhu", "lw", "sh", "sw"}


def runs_here(i):
    n = i.name
    return n is not None and (n in ALU3 or n in SHIFTS or n in IMMS or n in LOADS or n in STORES or n in OTHER)


def hex32(v):
    return f"0x{v & 0xFFFFFFFF:08X}u"


def reg(n):
    return f"cpu->gpr[{n}]" if n else "0u"


class CaptureError(Exception):
    pass


class Record:
    """One capture record: guest bytes at a KSEG0 address and the addresses to start functions at."""

    def __init__(self, item):
        try:
            self.load = int(item["load_addr"], 16) & 0xFFFFFFFF
            size = int(item["size"])
            guard = int(item.get("guard_bytes", 0))
            data = base64.b64decode(item["bytes_b64"], validate=True)
            starts = [int(x, 16) for x in item.get("function_entry_pcs", []) + item.get("seeds", [])]
        except (KeyError, TypeError, ValueError) as e:
            raise CaptureError(f"malformed capture record: {e}") from None
        if len(data) != size or not 0 <= guard <= size or self.load & 3 or size & 3:
            raise CaptureError(f"capture record at 0x{self.load:08X}: size {size} does not match its bytes")
        self.base = self.load & PHYS
        if self.base + size > 0x200000:
            raise CaptureError(f"capture record at 0x{self.load:08X} runs past RAM")
        self.data = data
        self.size = size
        self.code_end = self.base + size - guard  # the guard word is read (a delay slot), never started at
        self.entries = sorted({0x80000000 | (s & PHYS) for s in starts
                               if not s & 3 and self.base <= (s & PHYS) < self.code_end})

    def holds(self, address):
        return self.base <= (address & PHYS) < self.base + self.size

    def word(self, address):
        o = (address & PHYS) - self.base
        return int.from_bytes(self.data[o:o + 4], "little")

    def insn(self, address):
        return Insn(address, self.word(address))

    def region_hash(self):
        return zlib.crc32(self.data[:self.code_end - self.base]) & 0xFFFFFFFF


class Function:
    """The code reachable from entry inside the record: the addresses it runs (delay slots
    included) and the ones other code of it jumps to."""

    def __init__(self, record, entry):
        self.record = record
        self.entry = entry
        self.code = set()
        self.targets = {entry}
        work = [entry]
        while work:
            a = work.pop()
            while self._starts(a):
                i = record.insn(a)
                if not i.has_delay_slot:
                    self.code.add(a)
                    if not runs_here(i):
                        break  # left to the interpreter here
                    a += 4
                    continue
                if not self.slot_runs_here(i):
                    # The branch and its slot are left to the interpreter. The branch stays out
                    # of the ranges: a range ending in a branch without its slot fails the
                    # runtime's delay-slot check, which would refuse the whole function.
                    break
                self.code.add(a)
                self.code.add(a + 4)
                t = i.static_target()
                if t is not None and not i.is_call and self._inside(t):
                    self.targets.add(t)
                    work.append(t)
                if i.name in ("j", "jr"):
                    break
                a += 8
                self.targets.add(a)

    def _inside(self, a):
        return self.record.holds(a) and (a & PHYS) < self.record.code_end

    def _starts(self, a):
        return self._inside(a) and a not in self.code

    def slot_runs_here(self, i):
        a = i.address
        if not self.record.holds(a + 4):
            return False
        slot = self.record.insn(a + 4)
        if slot.has_delay_slot or not runs_here(slot):
            return False
        link = 31 if i.name in ("jal", "bltzal", "bgezal") else (i.rd or 31) if i.name == "jalr" else None
        # A slot that may leave must find the state as the branch found it: so the branch may
        # neither have linked a register the slot reads nor read one the slot writes first.
        if slot.name in MAY_LEAVE and link is not None and (link in slot.reads() or slot.writes() == link):
            return False
        return True

    def ranges(self):
        """Runs of consecutive code words as (KSEG0 start, bytes), lowest first."""
        out = []
        for a in sorted(x & PHYS for x in self.code):
            if out and out[-1][0] + out[-1][1] == a:
                out[-1][1] += 4
            else:
                out.append([a, 4])
        return [(0x80000000 | s, n) for s, n in out]

    def crc(self):
        c = 0
        for s, n in self.ranges():
            o = (s & PHYS) - self.record.base
            c = zlib.crc32(self.record.data[o:o + n], c)
        return c & 0xFFFFFFFF


class ModuleEmitter:
    """C for the functions of one record."""

    def __init__(self, functions):
        self.functions = functions

    def emit(self):
        out = ["/* Generated by tools/recomp from captured overlay code: do not edit. */",
               '#include "runtime/psx_overlay_module.h"', ""]
        for f in self.functions:
            out.extend(self.function(f))
        return "\n".join(out) + "\n"

    def function(self, f):
        self.f = f
        self.lines = []
        self.gotos = set()
        entry = f.entry
        order = sorted(f.code)
        slots = {a + 4 for a in order if f.record.insn(a).has_delay_slot and a + 4 in f.code}
        emitted = [a for a in order if a not in slots or a in f.targets]
        for k, a in enumerate(emitted):
            nxt = emitted[k + 1] if k + 1 < len(emitted) else None
            self.lines.append(f"@L{a:08X}")
            i = f.record.insn(a)
            self.out(f"/* {a:08X}: {i.text()} */")
            if i.has_delay_slot and f.slot_runs_here(i):
                self.control(i)
            elif not runs_here(i):
                self.leave(a)
            else:
                self.simple(i, a)
                if nxt != a + 4:
                    self.transfer(a + 4)
        head = [f"PSX_OVERLAY_FUNC({entry:08X})", "{",
                f"    static const u32 entries[1] = {{{hex32(entry)}}};",
                "    u32 jt, ad, w;", "    int br;",
                "    (void)jt; (void)ad; (void)w; (void)br;",
                f"    if (psx_module_enter(cpu, {hex32(entry)}, entries, 1) < 0)", "        return;"]
        if emitted[0] != entry:
            # Code below the entry (a loop a return point sits in) comes first in the text.
            self.gotos.add(entry)
            head.append(f"    goto L_{entry:08X};")
        body = []
        for line in self.lines:
            if line.startswith("@L"):
                a = int(line[2:], 16)
                if a in self.gotos:
                    body.append(f"L_{a:08X}:;")
                continue
            body.append(line)
        return head + body + ["}", ""]

    def out(self, text):
        self.lines.append("    " + text)

    def set(self, r, value):
        if r:
            self.out(f"cpu->gpr[{r}] = {value};")

    def leave(self, address):
        self.out(f"cpu->pc = {hex32(address)}; return;")

    def address(self, s, i, align=0, leave_at=0):
        """ad = base + offset; with align, out to leave_at when ad is not aligned."""
        self.out(f"ad = {s} + {hex32(i.simm)};")
        if align:
            self.out(f"if (ad & {align}u) {{ cpu->pc = {hex32(leave_at)}; return; }}")

    def transfer(self, target, check=False):
        """Goes on at target: inside the function a jump, else out through pc."""
        if target in self.f.code and target in self.f.targets:
            if check:
                self.out(f"psx_check_interrupts_at(cpu, {hex32(target)});")
            self.gotos.add(target)
            self.out(f"goto L_{target:08X};")
        else:
            self.leave(target)

    def simple(self, i, leave_at):
        """One instruction that is not a branch; leave_at is where the interpreter takes over
        when it must (the instruction itself, or the branch whose slot it is)."""
        n, s, t, d = i.name, reg(i.rs), reg(i.rt), i.rd
        self.out("psx_module_add_cycles(1);")
        if n in ALU3:
            self.set(d, ALU3[n].format(a=s, b=t))
        elif n in SHIFTS:
            self.set(d, SHIFTS[n].format(t=t, sa=i.sa))
        elif n in IMMS:
            self.set(i.rt, IMMS[n].format(s=s, simm=hex32(i.simm), imm=hex32(i.imm)))
        elif n == "lui":
            self.set(i.rt, hex32(i.imm << 16))
        elif n in ("add", "addi", "sub"):
            b = hex32(i.simm) if n == "addi" else t
            op = "-" if n == "sub" else "+"
            over = "(({a} ^ {b}) & ({a} ^ w))" if n == "sub" else "(({a} ^ w) & ({b} ^ w))"
            self.out(f"w = {s} {op} {b};")
            self.out(f"if ({over.format(a=s, b=b)} >> 31) {{ cpu->pc = {hex32(leave_at)}; return; }}")
            self.set(d if n != "addi" else i.rt, "w")
        elif n in ("mult", "multu"):
            cast = "(s64)(s32)" if n == "mult" else "(u64)"
            self.out("{")
            self.out(f"    const u64 p = (u64)({cast}{s} * {cast}{t});")
            self.out("    cpu->lo = (u32)p; cpu->hi = (u32)(p >> 32);")
            self.out("}")
        elif n == "div":
            self.out("{")
            self.out(f"    const u32 x = {s}, y = {t};")
            self.out("    if (y == 0) { cpu->hi = x; cpu->lo = (s32)x >= 0 ? 0xFFFFFFFFu : 1u; }")
            self.out("    else if (x == 0x80000000u && y == 0xFFFFFFFFu) { cpu->hi = 0; cpu->lo = x; }")
            self.out("    else { cpu->lo = (u32)((s32)x / (s32)y); cpu->hi = (u32)((s32)x % (s32)y); }")
            self.out("}")
        elif n == "divu":
            self.out("{")
            self.out(f"    const u32 x = {s}, y = {t};")
            self.out("    if (y == 0) { cpu->hi = x; cpu->lo = 0xFFFFFFFFu; }")
            self.out("    else { cpu->lo = x / y; cpu->hi = x % y; }")
            self.out("}")
        elif n in ("mfhi", "mflo"):
            self.set(d, f"cpu->{n[2:]}")
        elif n in ("mthi", "mtlo"):
            self.out(f"cpu->{n[2:]} = {s};")
        elif n in LOADS:
            fn, align, cast = LOADS[n]
            self.address(s, i, align, leave_at)
            self.out(f"w = {cast}cpu->{fn}(ad);")
            self.set(i.rt, "w")
        elif n in STORES:
            fn, align, mask = STORES[n]
            self.address(s, i, align, leave_at)
            self.out(f"cpu->{fn}(ad, {t}{mask});")
        elif n in ("lwl", "lwr"):
            self.address(s, i)
            self.out("w = cpu->read_word(ad & ~3u);")
            if n == "lwl":
                self.set(i.rt, f"({t} & (0x00FFFFFFu >> ((ad & 3u) * 8u))) | (w << (24u - (ad & 3u) * 8u))")
            else:
                self.set(i.rt, f"({t} & (0xFFFFFF00u << (24u - (ad & 3u) * 8u))) | (w >> ((ad & 3u) * 8u))")
        elif n in ("swl", "swr"):
            self.address(s, i)
            self.out("w = cpu->read_word(ad & ~3u);")
            if n == "swl":
                v = f"(w & (0xFFFFFF00u << ((ad & 3u) * 8u))) | ({t} >> (24u - (ad & 3u) * 8u))"
            else:
                v = f"(w & (0x00FFFFFFu >> (24u - (ad & 3u) * 8u))) | ({t} << ((ad & 3u) * 8u))"
            self.out(f"cpu->write_word(ad & ~3u, {v});")
        else:
            raise AssertionError(n)

    def control(self, i):
        a = i.address
        n = i.name
        self.out("psx_module_add_cycles(1);")
        cond = {"beq": f"{reg(i.rs)} == {reg(i.rt)}", "bne": f"{reg(i.rs)} != {reg(i.rt)}",
                "blez": f"(s32){reg(i.rs)} <= 0", "bgtz": f"(s32){reg(i.rs)} > 0",
                "bltz": f"(s32){reg(i.rs)} < 0", "bgez": f"(s32){reg(i.rs)} >= 0",
                "bltzal": f"(s32){reg(i.rs)} < 0", "bgezal": f"(s32){reg(i.rs)} >= 0"}.get(n)
        if cond:
            self.out(f"br = {cond};")
        if n in ("jr", "jalr"):
            self.out(f"jt = {reg(i.rs)};")
        slot = self.f.record.insn(a + 4)
        link = {"jal": 31, "bltzal": 31, "bgezal": 31, "jalr": i.rd or 31}.get(n)
        early_link = link is not None and slot.name not in MAY_LEAVE
        if early_link:
            self.set(link, hex32(a + 8))  # the slot sees the link, as on the R3000
        self.out(f"/* {a + 4:08X}: {slot.text()} (delay slot) */")
        self.simple(slot, a)
        if link is not None and not early_link:
            self.set(link, hex32(a + 8))
        target = i.static_target()
        if n in ("bltzal", "bgezal"):
            self.out("if (br) {")
            self.call(hex32(target), a + 8)
            self.out("}")
            self.transfer(a + 8)
        elif cond:
            self.out("if (br) {")
            self.transfer(target, check=target <= a)
            self.out("}")
            self.transfer(a + 8)
        elif n == "j":
            self.transfer(target, check=target <= a)
        elif n == "jal":
            self.call(hex32(target), a + 8)
            self.transfer(a + 8)
        elif n == "jalr":
            self.call("jt", a + 8)
            self.transfer(a + 8)
        else:  # jr: on to wherever it points, the caller's return address too
            self.out("cpu->pc = jt; return;")

    def call(self, target, back):
        """Guest code at target through slot 0; the module goes on at back unless the call
        unwound or left elsewhere."""
        self.out("cpu->pc = 0;")
        self.out(f"psx_dispatch_call(cpu, {target});")
        self.out(f"if (*g_ovl_call_bail || cpu->pc) return; /* back at {back:08X} only */")


def functions_of(record):
    out = []
    for e in record.entries:
        f = Function(record, e)
        if f.code and len(f.ranges()) <= MAX_RANGES:
            out.append(f)
    return out


def manifest_text(functions):
    lines = ["# quorvalin overlay provenance hosted-v1"]
    for f in functions:
        lines.append(f"F {f.entry:08X} {f.crc():08X}")
        for s, n in f.ranges():
            lines.append(f"R {s:08X} {n:X}")
    return "\n".join(lines) + "\n"


def module_name(record):
    return f"{record.base:08X}_{record.region_hash():08X}"
