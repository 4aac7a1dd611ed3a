"""The translator's block leaders on small hand-made programs: addresses built
by LUI with ORI or ADDIU (whose immediate is sign-extended) become labels,
a register written in between drops the upper half, and the instruction
after a move to the status or cause register is a resume point, since the
software interrupt that write may raise returns there. Also the segment
each function's instruction fetches go through: ROM code is fetched
uncached, RAM code through the segment it runs from.

  program_test.py
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "recomp"))
sys.dont_write_bytecode = True

from elf import Section, Symbol  # noqa: E402
from program import Program  # noqa: E402

T0, T1, T2 = 8, 9, 10
NOP, JR_RA = 0, 0x03E00008


def imm(op, rt, rs, value):
    return (op << 26) | (rs << 21) | (rt << 16) | (value & 0xFFFF)


def lui(rt, value):
    return imm(0x0F, rt, 0, value)


def ori(rt, rs, value):
    return imm(0x0D, rt, rs, value)


def addiu(rt, rs, value):
    return imm(0x09, rt, rs, value)


def mtc0(rt, rd):
    return (0x10 << 26) | (4 << 21) | (rt << 16) | (rd << 11)


class FakeElf:
    """One code section holding one function."""

    def __init__(self, vma, words):
        data = b"".join(w.to_bytes(4, "little") for w in words)
        self.code = [Section(1, ".text", vma, vma, data)]
        self.symbols = [Symbol("f", vma, 2, True, 1)]
        self.entry = vma


BASE = 0x80017FF0  # the word 0x10 past it lies at 0x80018000, a low half with its top bit set

CASES = [
    # (what, words at BASE, leaders as offsets from BASE)
    ("ORI puts its immediate in unchanged",
     [lui(T0, 0x8001), ori(T1, T0, 0x8000), NOP, NOP, NOP, JR_RA, NOP], {0, 0x10}),
    ("ADDIU subtracts a negative immediate from the upper half",
     [lui(T0, 0x8002), addiu(T1, T0, -0x8000), NOP, NOP, NOP, JR_RA, NOP], {0, 0x10}),
    ("a write between LUI and ORI drops the upper half",
     [lui(T0, 0x8001), addiu(T0, 0, 4), ori(T1, T0, 0x8000), NOP, NOP, JR_RA, NOP], {0}),
    ("after a move to the status register",
     [mtc0(T0, 12), NOP, JR_RA, NOP], {0, 4}),
    ("after a move to the cause register",
     [mtc0(T0, 13), NOP, JR_RA, NOP], {0, 4}),
    ("not after a move to EPC",
     [mtc0(T0, 14), NOP, JR_RA, NOP], {0}),
]


class Leaders(unittest.TestCase):
    def test_cases(self):
        for what, words, offsets in CASES:
            with self.subTest(what):
                program = Program(FakeElf(BASE, words))
                self.assertEqual(len(program.functions), 1)
                self.assertEqual(program.functions[0].leaders, {BASE + o for o in offsets})


class FetchBase(unittest.TestCase):
    def test_segments(self):
        for what, vma, base in [
            ("ROM through KSEG1, uncached", 0xBFC00000, 0xA0000000),
            ("RAM through KSEG0, cached", 0x80010000, 0x80000000),
            ("RAM through KUSEG", 0x00010000, 0x00000000),
        ]:
            with self.subTest(what):
                program = Program(FakeElf(vma, [JR_RA, NOP]))
                self.assertEqual(program.functions[0].fetch_base, base)


if __name__ == "__main__":
    unittest.main()
