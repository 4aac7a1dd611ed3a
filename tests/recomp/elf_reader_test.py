"""The translator refuses a malformed ELF file with one line on stderr and exit
status 1, never a traceback and never a translation of what it could read:
files made from a good one, cut short, or with a header or a name pointing
past the end of the file or of its table.

  elf_reader_test.py GOOD.elf
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

RECOMP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "recomp", "recomp.py")
GOOD = sys.argv.pop(1) if len(sys.argv) > 1 else ""

SH_NAME, SH_OFFSET, SH_SIZE, SH_LINK = 0, 16, 20, 24


def word(raw, at):
    return struct.unpack_from("<I", raw, at)[0]


def section_headers(raw):
    """The file offset of each section's header, by section name."""
    shoff = word(raw, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", raw, 0x2E)
    names_off = word(raw, shoff + shstrndx * shentsize + SH_OFFSET)
    headers = {}
    for i in range(shnum):
        at = shoff + i * shentsize
        name_off = names_off + word(raw, at + SH_NAME)
        headers[raw[name_off:raw.index(b"\0", name_off)].decode()] = at
    return headers


def set_field(section, field, value):
    """A copy of the file with one word of a section's header changed to value(raw, header)."""
    def make(raw):
        out = bytearray(raw)
        at = section_headers(raw)[section]
        struct.pack_into("<I", out, at + field, value(raw, at))
        return bytes(out)
    return make


def symbol_name_at(symbol, value):
    """A copy of the file with the name offset of a symbol changed to value."""
    def make(raw):
        sections = section_headers(raw)
        strtab = word(raw, sections[".strtab"] + SH_OFFSET)
        symtab, size = struct.unpack_from("<II", raw, sections[".symtab"] + SH_OFFSET)
        for at in range(symtab, symtab + size, 16):
            name_off = strtab + word(raw, at)
            if raw[name_off:raw.index(b"\0", name_off)] == symbol:
                return raw[:at] + struct.pack("<I", value) + raw[at + 4:]
        raise LookupError(symbol)
    return make


# (name, the file made from the good one's bytes, the diagnostic after "recomp: PATH: ")
CASES = [
    ("five_bytes", lambda raw: raw[:5], "shorter than an ELF header"),
    ("only_the_elf_header", lambda raw: raw[:0x34], "program headers lie outside the file"),
    # The good file ends with its section headers.
    ("last_byte_cut", lambda raw: raw[:-1], "section headers lie outside the file"),
    ("section_headers_of_20_bytes", lambda raw: raw[:0x2E] + struct.pack("<H", 20) + raw[0x30:],
     "section headers of 20 bytes are too short"),
    ("symbol_table_links_past_the_last_section", set_field(".symtab", SH_LINK, lambda raw, at: 999),
     "section .symtab links to section 999, which the file does not have"),
    ("section_name_past_its_table", set_field(".text", SH_NAME, lambda raw, at: 0x10000),
     "a name at offset 65536 runs past the end of the section name table"),
    ("symbol_name_past_its_table", symbol_name_at(b"_start", 0x10000),
     "a name at offset 65536 runs past the end of section .strtab"),
    ("code_starts_64_bytes_before_the_end", set_field(".text", SH_OFFSET, lambda raw, at: len(raw) - 64),
     "section .text lies outside the file"),
    ("code_runs_one_word_past_the_end",
     set_field(".text", SH_SIZE, lambda raw, at: len(raw) + 4 - word(raw, at + SH_OFFSET)),
     "section .text lies outside the file"),
    ("symbol_table_far_past_the_end", set_field(".symtab", SH_OFFSET, lambda raw, at: 0xFFFFFF00),
     "section .symtab lies outside the file"),
    ("symbol_names_past_the_end", set_field(".strtab", SH_OFFSET, lambda raw, at: len(raw)),
     "section .strtab lies outside the file"),
    ("section_names_past_the_end", set_field(".shstrtab", SH_SIZE, lambda raw, at: len(raw)),
     "the section name table lies outside the file"),
]


class MalformedElf(unittest.TestCase):
    def run_recomp(self, path, out):
        return subprocess.run([sys.executable, "-B", RECOMP, "--out", out, "--exe-elf", path],
                              capture_output=True, text=True, timeout=60)

    def test_each_malformed_file_is_refused_with_its_reason(self):
        with open(GOOD, "rb") as f:
            good = f.read()
        with tempfile.TemporaryDirectory() as tmp:
            p = self.run_recomp(GOOD, os.path.join(tmp, "good"))
            self.assertEqual((p.returncode, p.stderr), (0, ""), "the good file is refused")
            for name, make, reason in CASES:
                with self.subTest(name):
                    path = os.path.join(tmp, name + ".elf")
                    with open(path, "wb") as f:
                        f.write(make(good))
                    out = os.path.join(tmp, name)
                    p = self.run_recomp(path, out)
                    self.assertEqual(p.returncode, 1)
                    self.assertNotIn("Traceback", p.stderr)
                    self.assertRegex(p.stderr, "^" + re.escape(f"recomp: {path}: {reason}") + "\n$")
                    self.assertFalse(os.path.exists(out), "units written for a refused file")

    def test_a_file_without_section_names_is_translated(self):
        # e_shstrndx 0 (SHN_UNDEF) is a valid file with no name table.
        with open(GOOD, "rb") as f:
            good = f.read()
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "unnamed.elf")
            with open(path, "wb") as f:
                f.write(good[:0x32] + struct.pack("<H", 0) + good[0x34:])
            p = self.run_recomp(path, os.path.join(tmp, "unnamed"))
            self.assertEqual((p.returncode, p.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
