"""C for one guest function, in the shape the runtime relies on: the
continuation protocol (a nonzero pc on entry resumes at that block, control
leaves by storing the next guest address in pc), the per-instruction cycle
step with its operand mask, the timed loads, the cache fetch per block and
per new 16-byte line, the interrupt check after a flush at every branch or
jump, and the runtime entry points for everything that is not cheap.

Branch delay slots run before the branch takes effect, with the branch's
operands read first. In code that runs from the ROM or the low 64 KiB the
result of a load reaches its register one instruction late, as on the
R3000A and in the interpreter, when the next instruction names that
register: in the same block, or at a block of the same function reached
from a delay slot or by running on into it, which lands the load after its
first instruction (the locals ldr and ldh hold it until then). It lands at
once where the code leaves the function, and before an interrupt check or
a block leader that may run anything, as the interpreter lands its own
before it hands over.

The switches the fast paths depend on (charge mode, cache, leader hooks, RAM
loads, the quiet interrupt exit) are read into the local m at entry and again
after every call, since only a call can change them."""
import re

from mips import Insn

LEAVE = "psx_cyc_bb_defer_end_m(&m); return;"

# Lines that only move guest registers: the held issue charges may wait past them.
PURE = re.compile(r"^(cpu->gpr\[\d+\]|cpu->hi|cpu->lo|br|jt|ldv|ldw|ldh|ldr|const u32 [xyr]\b[^;]*)\s*=[^=]")
CALL = re.compile(r"[A-Za-z_]\w*\s*\(")
# Runtime calls that neither issue nor replace a load.
KEEPS_LOAD_STATE = re.compile(r"^(psx_icache_fetch_mz?\(|psx_cyc_batch_flush_mz?\(&m(, &z)?\);$)")
# Lines whose call-outs set z to 0 (or that call out to nothing that changes the
# load state): a run of steps may be picked up again after them.
ZEROES_Z = re.compile(r"^(if \(psx_block_leader_mz\(|psx_check_interrupts_mz\(|if \(!psx_irq_quiet_m\(cpu, m\)\) \{$|"
                      r"if \(br\) \{$|if \(ldr && !\(m & PSX_M_QUIET\)\) \{$|if \(ldr\) \{$|cpu->gpr\[ldr\] = ldh;$)")
# Calls after which the switches held in the local m are read again: every
# call but the in-line helpers that take care of m themselves (or need none).
KEEPS_MODES = re.compile(r"^psx_(cyc_step_(l|l2|lk|ld|lr)z|cyc_charge_ones_mz?|cyc_batch_flush_l?mz?|icache_fetch_l?mz?|"
                         r"check_interrupts_(leave_)?mz?|flush_leave_lm|irq_quiet_m|cyc_load_(word|half)_(stepped_)?m|"
                         r"store_(word|half|byte)_lmz?|block_leader_mz?|log_call_entry_m|cyc_bb_defer_end_m|spin_m)$")
# Instructions that change nothing when their destination is register 0 (the
# overflow-trapping forms excluded).
NO_EFFECT_AT_ZERO = {"sll", "srl", "sra", "sllv", "srlv", "srav", "addu", "subu", "and", "or", "xor", "nor",
                     "slt", "sltu", "addiu", "slti", "sltiu", "andi", "ori", "xori", "lui"}
SPIN_BRANCHES = {"beq", "bne", "blez", "bgtz", "bltz", "bgez", "j"}


def hex32(v):
    return f"0x{v & 0xFFFFFFFF:08X}u"


def reg(n):
    return f"cpu->gpr[{n}]" if n else "0u"


# A pending load held in ldr (its register) and ldh, known only at run time.
HELD = "held"


def holds(load, nxt):
    """True when nxt, run right after the delayed load, must find the load's register as it
    was: it reads or writes it, or loads it again (which drops the first load)."""
    if not nxt.supported or nxt.name in ("syscall", "break"):
        return False  # the load lands before
    if nxt.name in ("lwl", "lwr") and nxt.rt == load.rt:
        return False  # a partial load merges with the loaded value
    return load.rt in nxt.reads() or nxt.writes() == load.rt


class FunctionEmitter:
    """Writes one function. kind is "game" (slicing calls, fall-through chaining) or "bios";
    name_of maps a function of the program to its C name."""

    def __init__(self, program, func, kind, c_name, name_of):
        self.program = program
        self.f = func
        self.kind = kind
        self.c_name = c_name
        self.name_of = name_of
        self.held_into = set()  # leaders entered with a load in ldr and ldh, found by a first pass
        self.reset()

    def reset(self):
        self.lines = []
        self.gotos = set()
        self.uses = set()       # locals the body needs: br, jt, ldv, ldw, ldh
        self.open = False       # the code written last runs on into what follows
        self.cyc_held = False   # issue charges wait in the local cyc
        self.steps_in_row = 0   # steps since the last point that may have issued a load
        self.resumable = False  # no step since that point, but nothing in between left z at 1 wrongly
        self.cleared = 0        # registers whose countdowns the steps of this run have cleared
        self.loaded = None      # the register of the load written last, while no step followed it
        self.pend = None        # the load that lands after the next instruction: (reg, local) or HELD
        self.landing = None     # the pending load while an instruction that may take an interrupt is written
        self.in_slot = False    # the instruction being written is a delay slot
        self.wants_held = set() # the leaders this pass holds a load into

    # ---- the issue charges held in a local ----

    def commit_cycles(self):
        if self.cyc_held:
            self.lines.append("    psx_cyc_charge_ones_m(cyc, &m); cyc = 0;")
            self.cyc_held = False

    def refresh_modes(self, text):
        """Reads the switches again after a line that calls out, unless it leaves."""
        if "return;" in text or text.lstrip().startswith("/*"):
            return
        for name in CALL.findall(text):
            name = name.rstrip("( ")
            if name in ("if", "switch", "while", "for"):
                continue
            if not KEEPS_MODES.match(name):
                self.lines.append("    m = psx_modes();")
                return

    def note_line(self, text):
        """Hands the held charges over before anything but plain register work, and forgets
        what the load state was after anything that may issue or replace a load."""
        t = text.strip()
        if not t or t.startswith("/*") or t in ("{", "}"):
            return
        pure = PURE.match(t) and not CALL.search(t)
        if pure:
            return
        self.commit_cycles()
        if not KEEPS_LOAD_STATE.match(t):
            self.resumable = self.z_holds() and bool(ZEROES_Z.match(t))
            self.steps_in_row = 0

    def z_holds(self):
        """z = 1 still means what the steps of the run left: the run may be picked up again."""
        return self.steps_in_row > 0 or self.resumable

    def settle_z(self):
        """Before a jump to a leader, whose first step picks the run up again when z is 1."""
        if not self.z_holds() and "z" in self.uses:
            self.lines.append("    z = 0;")

    # ---- small writers ----

    def out(self, text):
        if text == "psx_cyc_batch_flush();":
            z = "z" if "z" in self.uses else ""
            if self.cyc_held:
                # The held charges and the flush in one go.
                self.cyc_held = False
                self.lines.append(f"    psx_cyc_batch_flush_lm{z}(&cyc, &m{', &z' if z else ''});")
                return
            text = f"psx_cyc_batch_flush_m{z}(&m{', &z' if z else ''});"
        self.note_line(text)
        self.lines.append("    " + text)
        self.refresh_modes(text)

    def goto(self, address):
        self.gotos.add(address)
        return f"goto L_{address:08X};"

    def fetch_addr(self, address):
        return self.f.fetch_base | (address & 0x1FFFFFFF)

    def step(self, insn):
        self.uses.update(("cyc", "z"))
        self.cyc_held = True
        # The first step of a run commits and learns whether the issue countdown is 0 (z);
        # the run's other steps rely on nothing having changed the load state since.
        kind = ("l", "l2")[self.steps_in_row] if self.steps_in_row < 2 else "lk"
        if kind == "l" and self.resumable and self.loaded is None:
            # With z = 1 the run goes on, else this starts one: either way a commit is
            # behind it, as after a first step.
            kind = "lr"
        self.resumable = False
        self.steps_in_row += 1
        loaded, self.loaded = self.loaded, None
        mask = insn.mask()
        if kind in ("l", "lr"):
            # The commit after its clears may start a countdown anywhere.
            self.cleared = 0
        else:
            # A countdown this run has cleared stays 0: only a commit or a call starts one.
            mask, self.cleared = mask & ~self.cleared, self.cleared | (mask & ~1)
        if kind == "l" and loaded is not None:
            # Right after a load: the commit usually finds that load's register pending.
            self.lines.append(f"    psx_cyc_step_ldz(cpu, {hex32(mask)}, {loaded}u, &cyc, &z);")
            return
        self.lines.append(f"    psx_cyc_step_{kind}z(cpu, {hex32(mask)}, &cyc, &z);")

    def set_reg(self, n, expr):
        if n:
            self.out(f"cpu->gpr[{n}] = {expr};")

    # ---- delayed loads ----

    def land(self, p, indent=""):
        """Writes the pending load p into its register."""
        if p == HELD:
            self.out(f"{indent}if (ldr) {{")
            self.out(f"{indent}    cpu->gpr[ldr] = ldh;")
            self.out(f"{indent}    ldr = 0;")
            self.out(f"{indent}}}")
        elif p is not None:
            self.out(f"{indent}cpu->gpr[{p[0]}] = {p[1]};")

    def land_before_merge(self, p, rt):
        """A partial load of rt merges with a pending load of rt: that one lands first."""
        if p == HELD:
            self.out(f"if (ldr == {rt}u) {{")
            self.out(f"    cpu->gpr[{rt}] = ldh;")
            self.out("    ldr = 0;")
            self.out("}")
            return p
        if p is not None and p[0] == rt:
            self.land(p)
            return None
        return p

    def land_after_load(self, p, i):
        """After the delayed load i: an older pending load lands, or is dropped when i loads
        its register whole."""
        whole = i.name not in ("lwl", "lwr")
        if p == HELD:
            if whole:
                self.out(f"if (ldr != 0 && ldr != {i.rt}u) {{")
                self.out("    cpu->gpr[ldr] = ldh;")
                self.out("}")
                self.out("ldr = 0;")
            else:
                self.land(p)
        elif p is not None and not (whole and p[0] == i.rt):
            self.land(p)

    def stays(self, target):
        """The transfer to target is a goto inside this function."""
        return self.f.contains(target) and target in self.f.leaders

    def hold_into(self, leader, rt, var):
        self.uses.add("ldh")
        self.out(f"ldh = {var};")
        self.out(f"ldr = {rt};")
        self.wants_held.add(leader)

    def delayed_load(self, i, p):
        """A load of ROM or low-RAM code, with p the load still pending before it."""
        nxt = i.address + 4
        if not (self.f.contains(nxt) and holds(i, self.f.insn(nxt))):
            self.simple(i)
            self.land_after_load(p, i)
            return
        var = "ldw" if p not in (None, HELD) and p[1] == "ldv" else "ldv"
        self.uses.add(var)
        self.simple(i, into=var)
        self.land_after_load(p, i)
        if nxt in self.f.leaders:
            self.hold_into(nxt, i.rt, var)
        else:
            self.pend = (i.rt, var)

    def edge_landing(self, held, target, indent):
        """Before the interrupt check of a transfer after a delay slot that loaded held."""
        if held is None:
            return
        if self.stays(target) and holds(held, self.f.insn(target)):
            self.wants_held.add(target)
            # A check that may run a handler, a thread switch or a savestate needs it landed.
            self.out(f"{indent}if (!psx_irq_quiet_m(cpu, m)) {{")
            self.out(f"{indent}    cpu->gpr[{held.rt}] = ldh;")
            self.out(f"{indent}    ldr = 0;")
            self.out(f"{indent}}}")
        else:
            self.out(f"{indent}cpu->gpr[{held.rt}] = ldh;")
            self.out(f"{indent}ldr = 0;")

    # ---- the function ----

    def body(self):
        f = self.f
        a = f.start
        while a < f.end:
            if a in f.leaders:
                assert self.pend is None
                self.block_prologue(a, self.block_length(a))
            a = self.instruction(a)
        assert self.pend is None
        if self.open:
            self.fall_through(f.end)

    def emit(self):
        f = self.f
        leaders = sorted(f.leaders)
        self.body()
        if self.wants_held != self.held_into:
            # Now that the leaders entered with a held load are known, again with their landing.
            self.held_into = self.wants_held
            self.reset()
            self.body()
            assert self.wants_held == self.held_into
        body = self.lines

        head = [f"/* {f.name} */", f"void {self.c_name}(CPUState* cpu)", "{",
                "    const u32 resume = cpu->pc;"]
        if "br" in self.uses:
            head.append("    int br;")
        if "jt" in self.uses:
            head.append("    u32 jt;")
        # A held load that the next load replaces is never read.
        if "ldv" in self.uses:
            head.append("    u32 ldv __attribute__((unused));")
        if "ldw" in self.uses:
            head.append("    u32 ldw __attribute__((unused));")
        if "ldh" in self.uses:
            head.append("    u32 ldh = 0, ldr = 0;")
        if "cyc" in self.uses:
            head.append("    u32 cyc = 0, z = 0;" if "z" in self.uses else "    u32 cyc = 0;")
        elif "z" in self.uses:
            head.append("    u32 z = 0;")
        head.append("    u32 m;")
        head.append("    g_psx_cyc_bb_defer++;")
        head.append("    if (resume != 0) {")
        head.append("        cpu->pc = 0;")
        inner = [x for x in leaders if x != f.start]
        if inner:
            head.append("        m = psx_modes_entered();")
            # Word offsets from the entry: dense case values make a jump table, and an
            # address below the entry or off a word wraps past them all.
            base = f.start & 0x1FFFFFFF
            head.append(f"        const u32 at = (resume & 0x1FFFFFFFu) - 0x{base:08X}u;")
            head.append("        switch ((at >> 2) | (at << 30)) {")
            for x in inner:
                head.append(f"        case {((x & 0x1FFFFFFF) - base) >> 2}u: goto L_{x:08X};")
                self.gotos.add(x)
            head.append("        default: break; /* not one of its blocks: start at the entry */")
            head.append("        }")
        head.append("    }")
        # The entry's log before the switches are read, which it may change.
        head.append(f"    psx_log_call_entry({hex32(f.start)});")
        head.append("    m = psx_modes_entered();")
        text = []
        for line in body:
            if line.startswith("@L"):
                addr = int(line[2:], 16)
                if addr in self.gotos:
                    text.append(f"L_{addr:08X}:")
                continue
            text.append(line)
        return "\n".join(head + text + ["}", ""])

    def block_length(self, a):
        """Instructions in the block starting at a (delay slots included)."""
        n = 0
        f = self.f
        while a < f.end:
            i = f.insn(a)
            n += 1
            if i.has_delay_slot:
                return n + 1
            if i.name in ("syscall", "break") or not i.supported:
                return n
            a += 4
            if a in f.leaders:
                return n
        return n

    def block_prologue(self, a, cycles):
        if self.cyc_held:
            self.lines.append("    psx_cyc_charge_ones_mz(cyc, &m, &z); cyc = 0;")
            self.cyc_held = False
        if self.open:
            self.settle_z()
        self.steps_in_row = 0
        # Every way in (the entry, the resume switch, a jump or running on) leaves z at 0
        # unless the run before may be picked up.
        self.resumable = True
        self.uses.add("z")
        self.lines.append(f"@L{a:08X}")
        if a in self.held_into:
            # Entered with a held load: a leader that announces or slices the block lands it first.
            self.out("if (ldr && !(m & PSX_M_QUIET)) {")
            self.out("    cpu->gpr[ldr] = ldh;")
            self.out("    ldr = 0;")
            self.out("}")
            self.pend = HELD
        slices = 1 if self.kind == "game" else 0
        self.out(f"if (psx_block_leader_mz(cpu, {hex32(a)}, {cycles}u, {slices}, &m, &z)) {{ {LEAVE} }}")
        self.out(f"psx_icache_fetch_mz(cpu, {hex32(self.fetch_addr(a))}, &m, &z);")

    def line_fetch(self, a, first):
        if not first and a & 0xF == 0:
            # Before a step that picks a run up again, a miss sets z to 0 (the fetch
            # moves the countdown the issue consults).
            z = "z" if self.steps_in_row == 0 and self.resumable else ""
            zarg = ", &z" if z else ""
            if self.cyc_held:
                # Held charges stay held through a hit.
                self.lines.append(f"    psx_icache_fetch_lm{z}(cpu, {hex32(self.fetch_addr(a))}, &cyc, &m{zarg});")
            else:
                self.out(f"psx_icache_fetch_m{z}(cpu, {hex32(self.fetch_addr(a))}, &m{zarg});")

    def fall_through(self, nxt):
        """Code that runs on into the next function's address."""
        target = self.program.entry_at(nxt)
        if self.kind == "game" and target is not None:
            self.out(f"if (psx_game_text_native_ok({hex32(nxt)})) {{")
            self.out(f"    {self.name_of(target)}(cpu);")
            self.out("} else {")
            self.out(f"    cpu->pc = {hex32(nxt)};")
            self.out("}")
        else:
            self.out(f"cpu->pc = {hex32(nxt)};")
        self.out(LEAVE)

    # ---- instructions ----

    def instruction(self, a):
        """Writes the instruction at a (with its delay slot) and lands the load pending before
        it; returns the next address to write."""
        f = self.f
        i = f.insn(a)
        self.out(f"/* {a:08X}: {i.text()} */")
        self.line_fetch(a, a in f.leaders)
        self.open = True
        p, self.pend = self.pend, None
        if i.has_delay_slot:
            return self.control(i, p)
        if not i.supported or i.name in ("syscall", "break"):
            self.land(p)
            p = None
        elif i.name in ("lwl", "lwr") and i.rt:
            p = self.land_before_merge(p, i.rt)
        if f.delayed_loads and i.is_load and i.rt:
            self.delayed_load(i, p)
            return a + 4
        self.landing = p
        self.simple(i)
        self.landing = None
        self.land(p)
        return a + 4

    def control(self, i, pending=None):
        """A branch or jump with its delay slot, then the check and the transfer; pending
        lands once the branch has read its operands."""
        a = i.address
        f = self.f
        n = i.name
        self.step(i)
        target = i.static_target()
        cond = {
            "beq": f"{reg(i.rs)} == {reg(i.rt)}",
            "bne": f"{reg(i.rs)} != {reg(i.rt)}",
            "blez": f"(s32){reg(i.rs)} <= 0",
            "bgtz": f"(s32){reg(i.rs)} > 0",
            "bltz": f"(s32){reg(i.rs)} < 0",
            "bgez": f"(s32){reg(i.rs)} >= 0",
            "bltzal": f"(s32){reg(i.rs)} < 0",
            "bgezal": f"(s32){reg(i.rs)} >= 0",
        }.get(n)
        if cond is not None:
            self.uses.add("br")
            self.out(f"br = {cond};")
        if n in ("jr", "jalr"):
            self.uses.add("jt")
            self.out(f"jt = {reg(i.rs)};")
        if n in ("jal", "bltzal", "bgezal"):
            self.set_reg(31, hex32(a + 8))
        elif n == "jalr":
            self.set_reg(i.rd or 31, hex32(a + 8))
        self.land(pending)
        slot = Insn(a + 4, self.program._word(f, a + 4))
        self.out(f"/* {a + 4:08X}: {slot.text()} (delay slot) */")
        self.line_fetch(a + 4, False)
        after = a + 8
        goes_on = [target, after] if cond is not None else [target] if n == "j" else []
        held = None
        if f.delayed_loads and slot.is_load and slot.rt and any(
                self.stays(t) and holds(slot, f.insn(t)) for t in goes_on):
            # The first instruction at the target runs before the load lands.
            held = slot
            self.uses.add("ldh")
            self.in_slot = True
            self.simple(slot, into="ldh")
            self.out(f"ldr = {slot.rt};")
        else:
            self.in_slot = True
            self.simple(slot)
        self.in_slot = False
        leaves = n in ("jal", "jr", "jalr") or (n == "j" and not self.stays(target))
        if leaves:
            # The flush, the check, the continuation and the level's end in one.
            self.uses.add("cyc")
            self.cyc_held = False
            where = "jt" if n in ("jr", "jalr") else hex32(target)
            self.lines.append(f"    psx_flush_leave_lm(cpu, {where}, &cyc, &m); return;")
            self.open = False
            return a + 4 if a + 4 in f.leaders and f.contains(a + 4) else a + 8
        self.out("psx_cyc_batch_flush();")
        # A spin wait writes nothing, so it never holds a load back.
        spin = None if held else self.spin_call(i, cond or "1")
        if cond is not None:
            self.out("if (br) {")
            before = (self.steps_in_row, self.resumable)
            if spin:
                self.out("    " + spin)
            self.edge_landing(held, target, "    ")
            self.out(f"    {self._check_text(target)}")
            self.lines.append("    " + self._transfer_text(target))
            self.out("}")
            # The way on does not run the taken branch's code.
            self.steps_in_row, self.resumable = before
            self.edge_landing(held, after, "")
            self.out(self._check_text(after))
            self.out(self._transfer_text(after).strip())
        elif n == "j":
            if spin:
                self.out(spin)
            self.edge_landing(held, target, "")
            self.out(self._check_text(target))
            self.out(self._transfer_text(target).strip())
        elif n == "jal":
            self.out(f"psx_check_interrupts_leave_m(cpu, {hex32(target)}, &m);")
            self.out(f"cpu->pc = {hex32(target)}; {LEAVE}")
        else:  # jr, jalr
            self.out("psx_check_interrupts_leave_m(cpu, jt, &m);")
            self.out(f"cpu->pc = jt; {LEAVE}")
        self.open = False
        # The delay slot is written again as a block of its own when something jumps to it.
        return a + 4 if a + 4 in f.leaders and f.contains(a + 4) else a + 8

    def spin_call(self, i, cond):
        """The batched passes of a block that branches back to its own start and changes nothing
        but time (so a taken branch stays taken while nothing else changes its registers), or None."""
        f = self.f
        target = i.static_target()
        if i.name not in SPIN_BRANCHES or target is None or not f.contains(target) or target not in f.leaders:
            return None
        if target != max(x for x in f.leaders if x <= i.address):
            return None
        body = [f.insn(x) for x in range(target, i.address, 4)]
        body.append(Insn(i.address + 4, self.program._word(f, i.address + 4)))
        if any(b.name not in NO_EFFECT_AT_ZERO or b.writes() is not None for b in body):
            return None
        fetches = [target] + [x for x in range(target + 4, i.address + 8, 4) if x & 0xF == 0]
        if len(fetches) > 2:
            return None
        return (f"psx_spin_m(cpu, {len(body) + 1}u, {hex32(self.fetch_addr(fetches[0]))}, "
                f"{hex32(self.fetch_addr(fetches[-1]))}, {cond}, &m);")

    def _check_text(self, target):
        """The check before a transfer: one that leaves for the dispatcher notes itself."""
        if self.stays(target):
            return f"psx_check_interrupts_mz(cpu, {hex32(target)}, &m, &z);"
        return f"psx_check_interrupts_leave_m(cpu, {hex32(target)}, &m);"

    def _transfer_text(self, target):
        if self.f.contains(target) and target in self.f.leaders:
            return "    " + ("z = 0; " if not self.z_holds() else "") + self.goto(target)
        return f"    cpu->pc = {hex32(target)}; {LEAVE}"

    def simple(self, i, into=None):
        """Every instruction that is not a branch or jump. into names a local that takes a
        load's result in place of its register."""
        n = i.name
        a = i.address
        s, t, d = reg(i.rs), reg(i.rt), reg(i.rd)
        imm = hex32(i.simm)
        if n is None:
            # Not an R3000A instruction: leave it to the dispatcher (and so to the interpreter).
            self.out(f"cpu->pc = {hex32(a)}; {LEAVE}")
            self.open = False
            return
        if i.is_load:
            self.load(i, into)
            return
        if i.is_store:
            self.store(i)
            return
        if n in ("lwc2", "swc2"):
            self.step(i)
            self.out("{")
            self.out(f"    const u32 addr = {s} + {imm};")
            self.out("    psx_gte_stall(cpu);")
            if n == "lwc2":
                self.out(f"    gte_write_data(cpu, {i.rt}, psx_cyc_lwc2_read(cpu, addr));")
            else:
                self.out(f"    const u32 v = gte_read_data(cpu, {i.rt});")
                self.out(f"    g_debug_last_store_pc = {hex32(a)};")
                self.out("    cpu->write_word(addr, v);")
                self.out(f"    gte_precision_store_word(addr, {i.rt});")
            self.out("}")
            return
        self.step(i)
        alu = {
            "sll": (i.rd, f"{t} << {i.sa}"),
            "srl": (i.rd, f"{t} >> {i.sa}"),
            "sra": (i.rd, f"(u32)((s32){t} >> {i.sa})"),
            "sllv": (i.rd, f"{t} << ({s} & 31u)"),
            "srlv": (i.rd, f"{t} >> ({s} & 31u)"),
            "srav": (i.rd, f"(u32)((s32){t} >> ({s} & 31u))"),
            "addu": (i.rd, f"{s} + {t}"),
            "subu": (i.rd, f"{s} - {t}"),
            "and": (i.rd, f"{s} & {t}"),
            "or": (i.rd, f"{s} | {t}"),
            "xor": (i.rd, f"{s} ^ {t}"),
            "nor": (i.rd, f"~({s} | {t})"),
            "slt": (i.rd, f"(u32)((s32){s} < (s32){t})"),
            "sltu": (i.rd, f"(u32)({s} < {t})" if i.rt else "0u"),
            "addiu": (i.rt, f"{s} + {imm}"),
            "slti": (i.rt, f"(u32)((s32){s} < {i.simm})"),
            "sltiu": (i.rt, f"(u32)({s} < {imm})" if i.simm else "0u"),
            "andi": (i.rt, f"{s} & 0x{i.imm:X}u"),
            "ori": (i.rt, f"{s} | 0x{i.imm:X}u"),
            "xori": (i.rt, f"{s} ^ 0x{i.imm:X}u"),
            "lui": (i.rt, hex32(i.imm << 16)),
        }
        if n in alu:
            dst, expr = alu[n]
            self.set_reg(dst, expr)
        elif n in ("add", "addi", "sub"):
            other = imm if n == "addi" else t
            dst = i.rt if n == "addi" else i.rd
            self.out("{")
            self.out(f"    const u32 x = {s}, y = {other};")
            if n == "sub":
                self.out("    const u32 r = x - y;")
                self.out("    if ((x ^ y) & (x ^ r) & 0x80000000u) {")
            else:
                self.out("    const u32 r = x + y;")
                self.out("    if (~(x ^ y) & (x ^ r) & 0x80000000u) {")
            self.out("        psx_arith_overflow(cpu);")
            self.out("    }")
            if dst:
                self.out(f"    cpu->gpr[{dst}] = r;")
            self.out("}")
        elif n in ("mfhi", "mflo"):
            self.set_reg(i.rd, "cpu->hi" if n == "mfhi" else "cpu->lo")
            self.out("psx_muldiv_stall(cpu);")
        elif n == "mthi":
            self.out(f"cpu->hi = {s};")
        elif n == "mtlo":
            self.out(f"cpu->lo = {s};")
        elif n in ("mult", "multu"):
            self.out("{")
            if n == "mult":
                self.out(f"    const s32 x = (s32){s};")
                self.out(f"    const s64 p = (s64)x * (s64)(s32){t};")
                self.out("    cpu->lo = (u32)p;")
                self.out("    cpu->hi = (u32)((u64)p >> 32);")
                self.out("    psx_muldiv_set(cpu, psx_mult_latency_s(x));")
            else:
                self.out(f"    const u32 x = {s};")
                self.out(f"    const u64 p = (u64)x * (u64){t};")
                self.out("    cpu->lo = (u32)p;")
                self.out("    cpu->hi = (u32)(p >> 32);")
                self.out("    psx_muldiv_set(cpu, psx_mult_latency_u(x));")
            self.out("}")
        elif n == "div" and not i.rt:
            # Only the zero divisor's results: C with a division by a constant 0 does not compile.
            self.out("{")
            self.out(f"    const s32 x = (s32){s};")
            self.out("    cpu->hi = (u32)x;")
            self.out("    cpu->lo = x < 0 ? 1u : 0xFFFFFFFFu;")
            self.out("    psx_muldiv_set(cpu, 37);")
            self.out("}")
        elif n == "div":
            self.out("{")
            self.out(f"    const s32 x = (s32){s}, y = (s32){t};")
            self.out("    if (y == 0) {")
            self.out("        cpu->hi = (u32)x;")
            self.out("        cpu->lo = x < 0 ? 1u : 0xFFFFFFFFu;")
            self.out("    } else if ((u32)x == 0x80000000u && y == -1) {")
            self.out("        cpu->lo = 0x80000000u;")
            self.out("        cpu->hi = 0;")
            self.out("    } else {")
            self.out("        cpu->lo = (u32)(x / y);")
            self.out("        cpu->hi = (u32)(x % y);")
            self.out("    }")
            self.out("    psx_muldiv_set(cpu, 37);")
            self.out("}")
        elif n == "divu":
            self.out("{")
            self.out(f"    const u32 x = {s}, y = {t};")
            self.out("    cpu->lo = y ? x / y : 0xFFFFFFFFu;")
            self.out("    cpu->hi = y ? x % y : x;")
            self.out("    psx_muldiv_set(cpu, 37);")
            self.out("}")
        elif n == "sync":
            pass
        elif n == "syscall":
            # Flushed first: a thread switch leaves through the scheduler, which drops the batch.
            self.out("psx_cyc_batch_flush();")
            self.out(f"cpu->pc = {hex32(a)};")
            self.out(f"psx_syscall(cpu, 0x{(i.word >> 6) & 0xFFFFF:X}u);")
            # A nested call inside the system call may have started a bail.
            self.out(f"if (cpu->pc != 0 || g_psx_call_bail) {{ {LEAVE} }}")
        elif n == "break":
            self.out(f"psx_break(cpu, 0x{(i.word >> 6) & 0xFFFFF:X}u, {hex32(a)});")
        elif n in ("mfc0", "cfc0"):
            self.set_reg(i.rt, f"cpu->cop0[{i.rd}]")
            # A coprocessor move lands like a load with no access time.
            self.out(f"cpu->pending_load_reg = {i.rt};")
            self.out("cpu->pending_latency = 0;")
        elif n in ("mtc0", "ctc0"):
            if i.rd == 13:
                self.out(f"cpu->cop0[13] = (cpu->cop0[13] & ~0x300u) | ({t} & 0x300u);")
            else:
                self.out(f"cpu->cop0[{i.rd}] = {t};")
            if i.rd in (12, 13) and not self.in_slot:
                # A software interrupt that the write enables is taken before the next instruction
                # (with the pending load landed); from a delay slot, by the check at the branch's
                # target or fall-through, which is that instruction.
                self.out("if ((cpu->cop0[12] & cpu->cop0[13] & 0x300u) && (cpu->cop0[12] & 1u)) {")
                self.land(self.landing, "    ")
                self.out("    psx_cyc_batch_flush();")
                self.out(f"    psx_check_interrupts_m(cpu, {hex32(a + 4)}, &m);")
                self.out("}")
        elif n == "rfe":
            self.out("cpu->cop0[12] = (cpu->cop0[12] & ~0xFu) | ((cpu->cop0[12] >> 2) & 0xFu);")
            self.out("psx_rfe_mark_escape();")
        elif n in ("mfc2", "cfc2"):
            self.out(f"psx_gte_read(cpu, {i.rt});")
            call = "gte_read_data" if n == "mfc2" else "gte_read_ctrl"
            if i.rt:
                self.out(f"cpu->gpr[{i.rt}] = {call}(cpu, {i.rd});")
            else:
                self.out(f"(void){call}(cpu, {i.rd});")
        elif n in ("mtc2", "ctc2"):
            self.out("psx_gte_stall(cpu);")
            call = "gte_write_data" if n == "mtc2" else "gte_write_ctrl"
            self.out(f"{call}(cpu, {i.rd}, {t});")
        elif n == "cop2":
            self.out(f"gte_execute(cpu, 0x{i.word & 0x1FFFFFF:X}u);")
        else:
            raise AssertionError(n)

    def load(self, i, into):
        self.loaded = i.rt
        n = i.name
        s = reg(i.rs)
        mask = hex32(1 << i.rs)
        if n in ("lw", "lh", "lhu"):
            self.fast_load(i, into, mask)
            return
        self.out("{")
        self.out(f"    const u32 addr = {s} + {hex32(i.simm)};")
        if n in ("lb", "lbu"):
            value = f"psx_cyc_load_byte(cpu, addr, {i.rt}u, {mask})"
            if n == "lb":
                value = f"(u32)(s32)(s8){value}"
        else:  # lwl, lwr merge with the register as it is
            value = f"psx_{n}(cpu, addr, {reg(i.rt)}, {i.rt}u, {mask})"
        if into:
            self.out(f"    {into} = {value};")
        elif i.rt:
            self.out(f"    cpu->gpr[{i.rt}] = {value};")
        else:
            self.out(f"    (void){value};")
        self.out("}")

    def fast_load(self, i, into, mask):
        """A word or halfword load that takes the held issue charges along."""
        n = i.name
        self.uses.add("cyc")
        self.out("{")
        self.lines.append(f"        const u32 addr = {reg(i.rs)} + {hex32(i.simm)};")
        align = "3u" if n == "lw" else "1u"
        hand_over = "psx_cyc_charge_ones_m(cyc, &m); cyc = 0; " if self.cyc_held else ""
        self.lines.append(f"        if (addr & {align}) {{ {hand_over}psx_unaligned_access(cpu, addr, {hex32(i.address)}); "
                          "m = psx__modes_cold(); }")
        width = "word" if n == "lw" else "half"
        # Right after a step of the run nothing is pending (the unaligned report changes no load state).
        form = "stepped_m" if self.steps_in_row > 0 else "m"
        value = f"psx_cyc_load_{width}_{form}(cpu, addr, {i.rt}u, {mask}, &cyc, &m)"
        if n == "lh":
            value = f"(u32)(s32)(s16){value}"
        if into:
            self.lines.append(f"        {into} = {value};")
        elif i.rt:
            self.lines.append(f"        cpu->gpr[{i.rt}] = {value};")
        else:
            self.lines.append(f"        (void){value};")
        self.cyc_held = False
        self.steps_in_row = 0
        self.resumable = False
        self.out("}")

    def store(self, i):
        n = i.name
        self.step(i)
        self.out("{")
        # The BIOS's card event store passes the bus's filter for it: it always goes to the bus.
        inline = n in ("sw", "sh", "sb") and i.address != 0xBFC117E4
        if not inline:
            self.out(f"    const u32 addr = {reg(i.rs)} + {hex32(i.simm)};")
        else:
            # The held issue charges stay held through a store that only writes RAM.
            self.lines.append(f"        const u32 addr = {reg(i.rs)} + {hex32(i.simm)};")
        if n in ("sw", "sh"):
            align = "3u" if n == "sw" else "1u"
            hand_over = "psx_cyc_charge_ones_m(cyc, &m); cyc = 0; " if self.cyc_held else ""
            drop = " z = 0;" if inline else ""
            self.lines.append(f"        if (addr & {align}) {{ {hand_over}psx_unaligned_access(cpu, addr, "
                              f"{hex32(i.address)}); m = psx__modes_cold();{drop} }}")
        t = reg(i.rt)
        if inline:
            self.lines.append(f"        g_debug_last_store_pc = {hex32(i.address)};")
            value = {"sw": t, "sh": f"{t} & 0xFFFFu", "sb": f"{t} & 0xFFu"}[n]
            width = {"sw": "word", "sh": "half", "sb": "byte"}[n]
            self.lines.append(f"        psx_store_{width}_lmz(cpu, addr, {value}, &cyc, &m, &z);")
            # A store that went to the bus may have run anything: it sets z to 0, and the
            # next step picks the run up again only with z at 1.
            self.resumable = self.z_holds()
            self.steps_in_row = 0
            self.out("}")
            return
        self.out(f"    g_debug_last_store_pc = {hex32(i.address)};")
        if n == "sw":
            self.out(f"    cpu->write_word(addr, {t});")
        else:
            self.out(f"    psx_{n}(cpu, addr, {t});")
        self.out("}")


def stub(c_name, address):
    """A guest address that was not compiled: the runtime's unknown-target handling decides."""
    return (f"void {c_name}(CPUState* cpu)\n{{\n"
            f"    psx_unknown_dispatch(cpu, {hex32(address)}, {hex32(address & 0x1FFFFFFF)});\n}}\n")
