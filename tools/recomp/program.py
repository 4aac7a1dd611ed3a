"""What the translator knows about a guest program before it writes C: its
functions (from the ELF symbols, each running up to the next symbol), the
address each runs from, and the block leaders of each function. Every leader
is also a resume point, an address the dispatchers may enter the function at:
call return addresses, the continuation of interrupt checks and system calls,
and the labels other code reaches by a call, a jump or a computed address."""
from mips import Insn

PHYS_MASK = 0x1FFFFFFF
ROM_LO, ROM_HI = 0x1FC00000, 0x1FC80000


def phys(address):
    return address & PHYS_MASK


def in_rom(address):
    return ROM_LO <= phys(address) < ROM_HI


class TranslateError(Exception):
    pass


class Function:
    def __init__(self, name, section, start, end):
        self.name = name          # symbol name, for comments
        self.section = section
        self.start = start        # VMA, the address the code runs from
        self.end = end            # exclusive
        self.leaders = {start}

    def contains(self, address):
        return self.start <= address < self.end

    def insn(self, address):
        return Insn(address, self.section.word(address))

    def addresses(self):
        return range(self.start, self.end, 4)

    @property
    def delayed_loads(self):
        """Code run from the ROM or the low 64 KiB sees a load's result one instruction late."""
        return in_rom(self.start) or phys(self.start) < 0x10000

    @property
    def fetch_base(self):
        """The cache-fetch form of the code's addresses: ROM code fetches uncached through KSEG1."""
        return 0xA0000000 if in_rom(self.start) else self.start & 0xE0000000


class Program:
    """The functions of one ELF file, sorted by address, and the static branch
    and jump targets that lie in none of them."""

    def __init__(self, elf):
        self.elf = elf
        self.functions = []
        for section in elf.code:
            if section.vma & 3 or len(section.data) & 3:
                raise TranslateError(f"section {section.name} is not word-aligned")
            starts = {section.vma: f"{section.name}_start"}
            ranked = {}
            for sym in elf.symbols:
                if sym.shndx != section.index or not section.vma <= sym.value < section.end or sym.value & 3:
                    continue
                rank = (sym.kind == 2, sym.is_global)
                if sym.value not in ranked or rank > ranked[sym.value]:
                    ranked[sym.value] = rank
                    starts[sym.value] = sym.name
            bounds = sorted(starts) + [section.end]
            for a, b in zip(bounds, bounds[1:]):
                self.functions.append(Function(starts[a], section, a, b))
        self.functions.sort(key=lambda f: phys(f.start))
        self._by_phys = [phys(f.start) for f in self.functions]
        self._find_leaders()

    def function_at(self, address):
        """The function whose code holds the physical address, or None."""
        import bisect
        p = phys(address)
        i = bisect.bisect_right(self._by_phys, p) - 1
        if i >= 0:
            f = self.functions[i]
            if p < phys(f.end):
                return f
        return None

    def entry_at(self, address):
        f = self.function_at(address)
        return f if f and phys(f.start) == phys(address) else None

    def _mark(self, address):
        """Makes an address a leader of the function that holds it (same segment as that code)."""
        f = self.function_at(address)
        if f and not address & 3:
            f.leaders.add(f.start + phys(address) - phys(f.start))

    def _find_leaders(self):
        self.uncovered = set()  # branch and jump targets in no function
        for f in self.functions:
            hi_of = {}
            for a in f.addresses():
                i = f.insn(a)
                if i.has_delay_slot:
                    slot = Insn(a + 4, self._word(f, a + 4))
                    if slot.has_delay_slot:
                        raise TranslateError(f"0x{a + 4:08X}: control transfer in the delay slot of 0x{a:08X}")
                    if a + 8 < f.end:
                        f.leaders.add(a + 8)
                    t = i.static_target()
                    if t is not None and not t & 3:
                        if self.function_at(t):
                            self._mark(t)
                        else:
                            self.uncovered.add(t)
                elif i.name in ("syscall", "break") or not i.supported or (
                        i.name in ("mtc0", "ctc0") and i.rd in (12, 13)):
                    if a + 4 < f.end:
                        f.leaders.add(a + 4)
                # Addresses built by LUI and ADDIU/ORI may be code labels (jump tables, computed jumps).
                if i.name == "lui":
                    hi_of[i.rt] = i.imm << 16
                    continue
                if i.name in ("addiu", "ori") and i.rs in hi_of:
                    value = (hi_of[i.rs] + i.simm if i.name == "addiu" else hi_of[i.rs] | i.imm) & 0xFFFFFFFF
                    self._mark(value)
                w = i.writes()
                if w is not None:
                    hi_of.pop(w, None)
        self._mark(self.elf.entry)

    def _word(self, f, address):
        """An instruction word, also just past the function (a delay slot may sit there)."""
        f2 = f if f.contains(address) else self.function_at(address)
        if f2 is None:
            raise TranslateError(f"0x{address:08X}: delay slot outside the code")
        return f2.section.word(f2.start + phys(address) - phys(f2.start))
