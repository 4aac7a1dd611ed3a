#!/usr/bin/env python3
"""Refuses a guest build that the R3000A cannot run as written: any
instruction outside MIPS I, and any load whose destination the very next
instruction reads (the R3000A has a load delay slot; LWL and LWR into the
same register are the one pair the pipeline forwards).

usage: check_mips1.py [--load-delay-reads] OBJDUMP INPUT.elf [STAMP]
Writes STAMP (when given) only when the build passes. --load-delay-reads
lets a program read in load delay slots on purpose (a test of them).
"""
import re
import subprocess
import sys

# Canonical MIPS I names as objdump prints them with -M no-aliases (which
# still shows SUB/SUBU from register 0 as NEG/NEGU); GTE commands appear as "c2".
MIPS1 = set("""
sll srl sra sllv srlv srav jr jalr syscall break mfhi mthi mflo mtlo
mult multu div divu add addu sub subu neg negu and or xor nor slt sltu
bltz bgez bltzal bgezal j jal beq bne blez bgtz
addi addiu slti sltiu andi ori xori lui
mfc0 mtc0 rfe mfc2 cfc2 mtc2 ctc2 c2 lwc2 swc2
lb lh lwl lw lbu lhu lwr sb sh swl sw swr
""".split())

LOADS = {"lb", "lh", "lwl", "lw", "lbu", "lhu", "lwr", "mfc0", "mfc2", "cfc2"}
# Instructions whose first operand is a register they write and do not read.
WRITES_FIRST = {"sll", "srl", "sra", "sllv", "srlv", "srav", "mfhi", "mflo",
                "add", "addu", "sub", "subu", "neg", "negu", "and", "or", "xor", "nor", "slt", "sltu",
                "addi", "addiu", "slti", "sltiu", "andi", "ori", "xori", "lui",
                "lb", "lh", "lw", "lbu", "lhu", "mfc0", "mfc2", "cfc2"}

LINE = re.compile(r"^\s*([0-9a-f]+):\s+([0-9a-f]{8})\s+(\S+)\s*(.*)$")
REG = re.compile(r"\$(\d+)")


def registers_read(mnemonic, operands):
    regs = [int(r) for r in REG.findall(operands)]
    if mnemonic in ("mtc0", "mtc2", "ctc2"):
        return set(regs[:1])  # the general register; the other is a coprocessor's
    if mnemonic in ("mfc0", "mfc2", "cfc2", "lwc2", "swc2") and regs:
        return set(regs[1:]) if mnemonic in ("lwc2", "swc2") else set()
    if mnemonic in WRITES_FIRST:
        return set(regs[1:])
    return set(regs)  # stores, branches, jumps, mult/div, lwl/lwr (they merge)


def check(lines, load_delay_reads=False):
    problems = []
    previous = None  # (address, mnemonic, destination)
    for line in lines:
        m = LINE.match(line)
        if not m:
            continue
        address, _, mnemonic, operands = m.groups()
        operands = operands.split("#")[0].split("<")[0]
        if mnemonic not in MIPS1:
            problems.append(f"0x{address}: {mnemonic} {operands.strip()} is not MIPS I")
        if previous is not None and not load_delay_reads:
            p_addr, p_mnem, p_dest = previous
            forwarded = p_mnem in ("lwl", "lwr") and mnemonic in ("lwl", "lwr")
            if p_dest and p_dest in registers_read(mnemonic, operands) and not forwarded:
                problems.append(f"0x{address}: {mnemonic} {operands.strip()} reads ${p_dest}"
                                f" loaded by {p_mnem} at 0x{p_addr}")
        previous = None
        if mnemonic in LOADS:
            regs = [int(r) for r in REG.findall(operands)]
            if regs and regs[0] != 0:
                previous = (address, mnemonic, regs[0])
    return problems


def main(argv):
    load_delay_reads = "--load-delay-reads" in argv
    argv = [a for a in argv if a != "--load-delay-reads"]
    if len(argv) not in (3, 4):
        raise SystemExit(__doc__)
    out = subprocess.run([argv[1], "-d", "-z", "-M", "gpr-names=numeric,no-aliases", argv[2]],
                         check=True, capture_output=True, text=True).stdout
    problems = check(out.splitlines(), load_delay_reads)
    if problems:
        sys.stderr.write(f"{argv[2]}: refused for the R3000A:\n  " + "\n  ".join(problems) + "\n")
        return 1
    if len(argv) == 4:
        with open(argv[3], "w") as f:
            f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
