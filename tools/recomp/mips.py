"""Decoding MIPS I instruction words: fields, what kind of instruction a word
is, which registers it names (the operand mask the interpreter charges with,
so that both executors clear the same load countdowns) and a short
disassembly for the comments of the generated code."""

REG_NAMES = ("zero at v0 v1 a0 a1 a2 a3 t0 t1 t2 t3 t4 t5 t6 t7 "
             "s0 s1 s2 s3 s4 s5 s6 s7 t8 t9 k0 k1 gp sp fp ra").split()

# Operand roles: 1 rs, 2 rt, 4 rd, 8 register 31.
_SPECIAL_ROLES = {
    0x00: 6, 0x02: 6, 0x03: 6,                      # SLL SRL SRA
    0x04: 7, 0x06: 7, 0x07: 7,                      # SLLV SRLV SRAV
    0x08: 5, 0x09: 5,                               # JR JALR
    0x10: 4, 0x12: 4, 0x11: 1, 0x13: 1,             # MFHI MFLO MTHI MTLO
    0x18: 3, 0x19: 3, 0x1A: 3, 0x1B: 3,             # MULT MULTU DIV DIVU
}
for _f in (0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B):
    _SPECIAL_ROLES[_f] = 7
_OP_ROLES = {0x03: 8, 0x04: 3, 0x05: 3, 0x06: 1, 0x07: 1, 0x0F: 2}
for _o in range(0x08, 0x0F):                        # ADDI .. XORI
    _OP_ROLES[_o] = 3
for _o in (0x28, 0x29, 0x2A, 0x2B, 0x2E):           # stores
    _OP_ROLES[_o] = 3
for _o in range(0x20, 0x27):                        # loads: rs only
    _OP_ROLES[_o] = 1

SPECIAL_NAMES = {
    0x00: "sll", 0x02: "srl", 0x03: "sra", 0x04: "sllv", 0x06: "srlv", 0x07: "srav",
    0x08: "jr", 0x09: "jalr", 0x0C: "syscall", 0x0D: "break", 0x0F: "sync",
    0x10: "mfhi", 0x11: "mthi", 0x12: "mflo", 0x13: "mtlo",
    0x18: "mult", 0x19: "multu", 0x1A: "div", 0x1B: "divu",
    0x20: "add", 0x21: "addu", 0x22: "sub", 0x23: "subu",
    0x24: "and", 0x25: "or", 0x26: "xor", 0x27: "nor", 0x2A: "slt", 0x2B: "sltu",
}
OP_NAMES = {
    0x02: "j", 0x03: "jal", 0x04: "beq", 0x05: "bne", 0x06: "blez", 0x07: "bgtz",
    0x08: "addi", 0x09: "addiu", 0x0A: "slti", 0x0B: "sltiu", 0x0C: "andi", 0x0D: "ori",
    0x0E: "xori", 0x0F: "lui", 0x10: "cop0", 0x12: "cop2",
    0x20: "lb", 0x21: "lh", 0x22: "lwl", 0x23: "lw", 0x24: "lbu", 0x25: "lhu", 0x26: "lwr",
    0x28: "sb", 0x29: "sh", 0x2A: "swl", 0x2B: "sw", 0x2E: "swr", 0x32: "lwc2", 0x3A: "swc2",
}
REGIMM_NAMES = {0x00: "bltz", 0x01: "bgez", 0x10: "bltzal", 0x11: "bgezal"}
LOADS = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26}
STORES = {0x28, 0x29, 0x2A, 0x2B, 0x2E}


class Insn:
    """One decoded instruction at an address."""

    def __init__(self, address, word):
        self.address = address
        self.word = word
        self.op = word >> 26
        self.rs = (word >> 21) & 31
        self.rt = (word >> 16) & 31
        self.rd = (word >> 11) & 31
        self.sa = (word >> 6) & 31
        self.funct = word & 63
        self.imm = word & 0xFFFF
        self.simm = self.imm - 0x10000 if self.imm & 0x8000 else self.imm
        self.name = self._name()

    def _name(self):
        if self.op == 0:
            return SPECIAL_NAMES.get(self.funct)
        if self.op == 1:
            return REGIMM_NAMES.get(self.rt)
        if self.op == 0x10:
            if self.rs == 0x10 and self.funct == 0x10:
                return "rfe"
            return {0: "mfc0", 2: "cfc0", 4: "mtc0", 6: "ctc0"}.get(self.rs)
        if self.op == 0x12:
            if self.rs & 0x10:
                return "cop2"
            return {0: "mfc2", 2: "cfc2", 4: "mtc2", 6: "ctc2"}.get(self.rs)
        return OP_NAMES.get(self.op)

    @property
    def supported(self):
        return self.name is not None

    @property
    def is_branch(self):
        """Conditional branches (PC-relative)."""
        return self.op in (1, 4, 5, 6, 7) and self.supported

    @property
    def is_jump(self):
        return self.op in (2, 3) or (self.op == 0 and self.funct in (8, 9))

    @property
    def has_delay_slot(self):
        return self.is_branch or self.is_jump

    @property
    def is_call(self):
        return self.name in ("jal", "jalr", "bltzal", "bgezal")

    @property
    def is_load(self):
        return self.op in LOADS

    @property
    def is_store(self):
        return self.op in STORES

    def branch_target(self):
        return (self.address + 4 + (self.simm << 2)) & 0xFFFFFFFF

    def jump_target(self):
        return ((self.address + 4) & 0xF0000000) | ((self.word & 0x03FFFFFF) << 2)

    def static_target(self):
        """Target of a branch or J/JAL; None for register jumps."""
        if self.is_branch:
            return self.branch_target()
        if self.op in (2, 3):
            return self.jump_target()
        return None

    def mask(self):
        """The operand mask of the instruction step."""
        if not self.supported:
            return 0
        if self.op == 0:
            roles = _SPECIAL_ROLES.get(self.funct, 0)
        elif self.op == 1:
            roles = 9 if (self.rt & 0x1E) == 0x10 else 1
        else:
            roles = _OP_ROLES.get(self.op, 0)
        m = 0
        if roles & 1:
            m |= 1 << self.rs
        if roles & 2:
            m |= 1 << self.rt
        if roles & 4:
            m |= 1 << self.rd
        if roles & 8:
            m |= 1 << 31
        return m

    def reads(self):
        """General registers whose values the instruction uses (0 excluded)."""
        n = self.name
        r = set()
        if n is None:
            return r
        if self.op == 0:
            if n in ("sll", "srl", "sra"):
                r = {self.rt}
            elif n in ("jr", "jalr", "mthi", "mtlo"):
                r = {self.rs}
            elif n in ("mfhi", "mflo", "syscall", "break", "sync"):
                r = set()
            else:
                r = {self.rs, self.rt}
        elif self.op == 1 or n in ("blez", "bgtz"):
            r = {self.rs}
        elif n in ("beq", "bne"):
            r = {self.rs, self.rt}
        elif n in ("j", "jal", "lui", "mfc0", "cfc0", "rfe", "mfc2", "cfc2", "cop2"):
            r = set()
        elif n in ("mtc0", "ctc0", "mtc2", "ctc2"):
            r = {self.rt}
        elif self.is_store or n in ("lwl", "lwr"):
            r = {self.rs, self.rt}
        else:  # immediates, loads, lwc2, swc2
            r = {self.rs}
        r.discard(0)
        return r

    def writes(self):
        """The general register the instruction writes, or None."""
        n = self.name
        if n is None:
            return None
        if self.op == 0:
            if n in ("jr", "syscall", "break", "sync", "mthi", "mtlo", "mult", "multu", "div", "divu"):
                d = None
            elif n == "jalr":
                d = self.rd or 31  # the link register is rd, or ra when rd is 0
            else:
                d = self.rd
        elif n in ("bltzal", "bgezal", "jal"):
            d = 31
        elif self.op in (1, 2, 4, 5, 6, 7) or self.is_store or n in ("mtc0", "ctc0", "rfe", "mtc2", "ctc2",
                                                                    "cop2", "lwc2", "swc2"):
            d = None
        else:
            d = self.rt
        return d or None

    def text(self):
        """A short disassembly for comments."""
        n = self.name
        if n is None:
            return f".word 0x{self.word:08x}"
        g = REG_NAMES
        if self.word == 0:
            return "nop"
        if n in ("sll", "srl", "sra"):
            return f"{n} {g[self.rd]},{g[self.rt]},{self.sa}"
        if n in ("sllv", "srlv", "srav"):
            return f"{n} {g[self.rd]},{g[self.rt]},{g[self.rs]}"
        if n in ("jr", "mthi", "mtlo"):
            return f"{n} {g[self.rs]}"
        if n == "jalr":
            return f"jalr {g[self.rd]},{g[self.rs]}"
        if n in ("mfhi", "mflo"):
            return f"{n} {g[self.rd]}"
        if n in ("mult", "multu", "div", "divu"):
            return f"{n} {g[self.rs]},{g[self.rt]}"
        if n in ("syscall", "break"):
            return f"{n} 0x{(self.word >> 6) & 0xFFFFF:x}"
        if n in ("sync", "rfe"):
            return n
        if self.op == 0:
            return f"{n} {g[self.rd]},{g[self.rs]},{g[self.rt]}"
        if self.op == 1 or n in ("blez", "bgtz"):
            return f"{n} {g[self.rs]},0x{self.branch_target():08x}"
        if n in ("beq", "bne"):
            return f"{n} {g[self.rs]},{g[self.rt]},0x{self.branch_target():08x}"
        if n in ("j", "jal"):
            return f"{n} 0x{self.jump_target():08x}"
        if n == "lui":
            return f"lui {g[self.rt]},0x{self.imm:x}"
        if n in ("andi", "ori", "xori"):
            return f"{n} {g[self.rt]},{g[self.rs]},0x{self.imm:x}"
        if self.op in range(8, 0x10):
            return f"{n} {g[self.rt]},{g[self.rs]},{self.simm}"
        if n in ("mfc0", "cfc0", "mtc0", "ctc0", "mfc2", "cfc2", "mtc2", "ctc2"):
            return f"{n} {g[self.rt]},${self.rd}"
        if n == "cop2":
            return f"cop2 0x{self.word & 0x1FFFFFF:x}"
        if n in ("lwc2", "swc2"):
            return f"{n} ${self.rt},{self.simm}({g[self.rs]})"
        return f"{n} {g[self.rt]},{self.simm}({g[self.rs]})"
