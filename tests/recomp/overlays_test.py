"""The overlay translation's C on small hand-made capture records: a branch
or jump back to itself (a spin wait) checks for interrupts before it goes
round again, since only an interrupt can end it.

  overlays_test.py
"""
import base64
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "recomp"))
sys.dont_write_bytecode = True

from overlays import ModuleEmitter, Record, functions_of  # noqa: E402

A0 = 4
NOP, JR_RA = 0, 0x03E00008
BASE = 0x80100000


def bne(rs, rt, offset):
    return (0x05 << 26) | (rs << 21) | (rt << 16) | (offset & 0xFFFF)


def j(target):
    return (0x02 << 26) | ((target >> 2) & 0x03FFFFFF)


def module_c(words):
    data = b"".join(w.to_bytes(4, "little") for w in words)
    record = Record({"load_addr": f"{BASE:08X}", "size": len(data),
                     "bytes_b64": base64.b64encode(data).decode(), "function_entry_pcs": [f"{BASE:08X}"]})
    return ModuleEmitter(functions_of(record)).emit()


class SpinWaits(unittest.TestCase):
    def test_a_branch_to_itself_checks_for_interrupts(self):
        check = f"psx_check_interrupts_at(cpu, 0x{BASE:08X}u);"
        for what, words in [
            ("BNE back to itself", [bne(A0, 0, -1), NOP, JR_RA, NOP]),
            ("J to itself", [j(BASE), NOP]),
        ]:
            with self.subTest(what):
                self.assertIn(check, module_c(words))


if __name__ == "__main__":
    unittest.main()
